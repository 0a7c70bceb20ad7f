#include "replica/remote_key.h"

#include "copy/stored_names.h"

#include <QList>

namespace remote_key {

namespace {

bool is_valid_utf8(const QByteArray& name)
{
    // Invalid sequences (and encoded surrogates) come back as U+FFFD.
    return QString::fromUtf8(name).toUtf8() == name;
}

}  // namespace

bool keeps(const QByteArray& name)
{
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '\\' || c == '%')
            return false;
    }
    return is_valid_utf8(name);
}

QString of(const QByteArray& stored)
{
    QByteArray key;
    const QList<QByteArray> names = stored.split('/');
    for (int i = 0; i < names.size(); ++i) {
        if (i > 0)
            key += '/';
        key += keeps(names[i]) ? names[i]
                               : QByteArray::fromStdString(stored_names::safe_spelling(names[i].toStdString()));
    }
    return QString::fromUtf8(key);
}

}  // namespace remote_key
