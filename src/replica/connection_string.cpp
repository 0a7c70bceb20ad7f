#include "replica/connection_string.h"

#include <QRegularExpression>

namespace connection_string {

namespace {

// Reads one value from `at`: quoted (its quote doubled inside) or up to
// the next comma or colon. False when a quote is never closed; the value
// then holds the rest.
bool read_value(const QString& text, int& at, QString& value)
{
    const QChar quote = at < text.size() ? text[at] : QChar();
    if (quote != '"' && quote != '\'') {
        while (at < text.size() && text[at] != ',' && text[at] != ':')
            value += text[at++];
        return true;
    }
    for (++at; at < text.size(); ++at) {
        if (text[at] != quote) {
            value += text[at];
        } else if (at + 1 < text.size() && text[at + 1] == quote) {
            value += quote;
            ++at;
        } else {
            ++at;
            return true;
        }
    }
    return false;
}

// rclone's option names, as a connection string may spell them
// ("Secret-Access-Key" is secret_access_key).
QString normal_key(const QString& key)
{
    return key.trimmed().toLower().replace('-', '_');
}

// What rclone keeps as a password or a sensitive value: keys, secrets,
// tokens, passwords, SAS URLs, service account credentials.
bool names_a_secret(const QString& key)
{
    static const QRegularExpression secret_word(QStringLiteral(
        "^(pass(word)?\\d*|passphrase|secret|token|key|credentials?|sas|2fa|otp)$"));
    for (const QString& word : normal_key(key).split('_', Qt::SkipEmptyParts))
        if (secret_word.match(word).hasMatch())
            return true;
    return false;
}

// A value may itself hold remotes: crypt's remote="s3,…:bucket", or
// union's upstreams, several separated by spaces.
QStringList remotes_in(const QString& value)
{
    QStringList remotes = value.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    if (remotes.size() != 1)
        remotes.prepend(value);
    return remotes;
}

QString quoted_if_needed(const QString& value)
{
    static const QRegularExpression plain(QStringLiteral("^[^,:\"'\\s]*$"));
    if (plain.match(value).hasMatch())
        return value;
    return '"' + QString(value).replace('"', QStringLiteral("\"\"")) + '"';
}

QString value_without_secrets(const QString& value)
{
    QStringList parts = value.split(' ');
    for (QString& part : parts)
        part = without_secrets(part);
    return parts.join(' ');
}

// The values of every credential, nested ones too.
QStringList secret_values(const QString& remote)
{
    QStringList values;
    for (const Option& option : parse(remote).options) {
        // Shorter ones would blot out ordinary words.
        if (names_a_secret(option.key) && option.value.size() >= 4)
            values << option.value;
        for (const QString& inner : remotes_in(option.value))
            values << secret_values(inner);
    }
    return values;
}

}  // namespace

Remote parse(const QString& remote)
{
    Remote parsed;
    int at = remote.startsWith(':') ? 1 : 0;
    while (at < remote.size() && remote[at] != ',' && remote[at] != ':')
        ++at;
    parsed.name = remote.left(at);
    while (at < remote.size() && remote[at] == ',') {
        Option option;
        for (++at; at < remote.size() && remote[at] != '=' && remote[at] != ',' && remote[at] != ':'; ++at)
            option.key += remote[at];
        option.has_value = at < remote.size() && remote[at] == '=';
        const bool closed = !option.has_value || read_value(remote, ++at, option.value);
        parsed.options.push_back(option);
        if (!closed)
            return parsed;
    }
    if (at >= remote.size() || remote[at] != ':' || parsed.name.isEmpty() || parsed.name == QLatin1String(":"))
        return parsed;
    parsed.path = remote.mid(at + 1);
    parsed.valid = true;
    return parsed;
}

QStringList secret_keys(const QString& remote)
{
    QStringList keys;
    for (const Option& option : parse(remote).options) {
        if (names_a_secret(option.key))
            keys << normal_key(option.key);
        for (const QString& inner : remotes_in(option.value))
            keys << secret_keys(inner);
    }
    keys.removeDuplicates();
    return keys;
}

QString shown(const QString& remote)
{
    const Remote parsed = parse(remote);
    if (parsed.valid)
        return parsed.name + ':' + parsed.path;
    // What cannot be read may hide a credential anywhere after the name.
    return parsed.options.empty() ? remote : parsed.name + QStringLiteral(",…");
}

QString without_options(const QString& text, const QString& remote)
{
    const Remote parsed = parse(remote);
    QString result = text;
    if (parsed.valid && !parsed.options.empty()) {
        const QString before_path = remote.left(remote.size() - parsed.path.size());
        result.replace(before_path, parsed.name + ':');
        result.replace(before_path.chopped(1), parsed.name);
    }
    // Whatever else spells a credential: as given, or quoted.
    for (const QString& value : secret_values(remote)) {
        result.replace(QString(value).replace('"', QStringLiteral("\"\"")), QStringLiteral("…"));
        result.replace(value, QStringLiteral("…"));
    }
    return result;
}

QString without_secrets(const QString& remote)
{
    if (secret_keys(remote).isEmpty())
        return remote;
    const Remote parsed = parse(remote);
    if (!parsed.valid)
        return parsed.name;   // nothing after the name can be trusted to keep
    QString result = parsed.name;
    for (const Option& option : parsed.options) {
        result += ',' + option.key;
        if (names_a_secret(option.key))
            result += '=';
        else if (option.has_value)
            result += '=' + quoted_if_needed(value_without_secrets(option.value));
    }
    return result + ':' + parsed.path;
}

}  // namespace connection_string
