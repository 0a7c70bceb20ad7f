#pragma once

#include <QString>

// What the system knows of the file system mounted at a drive root, for the
// offload record; empty texts where it knows nothing.
struct VolumeFacts {
    QString label, uuid;
};

VolumeFacts volume_facts(const QString& mounted_root);
