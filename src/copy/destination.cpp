#include "copy/destination.h"

std::string joined_route(const std::string& route, const std::string& name)
{
    return route.empty() ? name : route + "/" + name;
}

ReadBackCheck::ReadBackCheck(const CopierSettings& settings, const PendingCopy& copy)
    : settings_(settings), copy_(copy)
{
}

void ReadBackCheck::start()
{
    done_ = 0;
    report();
}

void ReadBackCheck::read(std::uint64_t bytes)
{
    done_ += bytes;
    report();
}

void ReadBackCheck::finish(const std::string& sha256) const
{
    if (done_ != copy_.size || sha256 != copy_.sha256)
        throw CopyError(CopyFailure::Code::ReadBackDiffers, {copy_.route},
                        "The copy of " + copy_.route
                        + " in NoConvert differs from the drive when read back; it was not kept.");
}

void ReadBackCheck::report() const
{
    if (settings_.reading_back)
        settings_.reading_back(copy_.route, done_, copy_.size);
}

copy_policy::FileIdentity stored_identity(const Standing& there)
{
    copy_policy::FileIdentity identity;
    identity.size = there.facts.size;
    identity.modified_ns = there.facts.modified_ns;
    identity.device = there.identity.first;
    identity.inode = there.identity.second;
    identity.changed_ns = there.facts.changed_ns;
    return identity;
}
