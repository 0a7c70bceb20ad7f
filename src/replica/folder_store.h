#pragma once

#include "replica/remote_store.h"

#include <filesystem>
#include <functional>

// A replica in a local folder (a mirror disk). Files are put there by the
// same commit protocol as NoConvert: written to temporaries, flushed to
// stable storage, read back uncached and compared before they get their
// names; nothing stored is replaced (another file under the same name sends
// the copy beside it).
class FolderStore : public RemoteStore {
public:
    struct Options {
        std::function<bool()> stopped;
        // Where the names of temporaries in hand are kept (see CopierSettings).
        std::filesystem::path temporaries_list;
        // Tests only: a folder in memory is taken.
        bool allow_memory_destination = false;
    };
    FolderStore(QString root, Options options);
    std::vector<StoreOutcome> replicate(const std::vector<ReplicaItem>& items,
                                        const Progress& progress) override;

private:
    QString root_;
    Options options_;
};
