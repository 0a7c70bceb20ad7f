#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// An rclone remote as rclone reads it: a remote's name (or ":backend"),
// optional overrides ",key=value" (a value may be quoted with " or ',
// its quote doubled inside), then ":" and the path. Overrides belong in
// rclone's own configuration when they are credentials: conf.xml, the
// queue and standard output never carry them.
namespace connection_string {

struct Option {
    QString key;
    QString value;
    bool has_value = false;   // "key" alone is "key=true"
};

struct Remote {
    QString name;                 // ":s3" for a backend named on the fly
    std::vector<Option> options;
    QString path;
    bool valid = false;           // a name, and a colon after the options
};

Remote parse(const QString& remote);
// The keys that name a credential, among the options and inside any value
// that is itself a connection string (crypt's remote="…", union's
// upstreams), in order of appearance.
QStringList secret_keys(const QString& remote);
// "name:path", without the options; text that is no remote as it is.
QString shown(const QString& remote);
// `text` with every spelling of `remote` before its path (name and
// options) replaced by its name: for the engine's own words.
QString without_options(const QString& text, const QString& remote);
// The same remote with every credential's value left empty (nested ones
// too): what is kept of a remote that came with one.
QString without_secrets(const QString& remote);

}  // namespace connection_string
