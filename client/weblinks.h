#pragma once

#include <QList>
#include <QStringView>
#include <QUrl>

#include <optional>

namespace wisplet {

// A web address in a text: its first character and its length.
struct LinkSpan
{
    qsizetype from = 0;
    qsizetype length = 0;
    friend bool operator==(const LinkSpan &, const LinkSpan &) = default;
};

// The web addresses a line holds, and only those: "http://" or "https://" (in any case) at the
// start of a word, with a host after it, up to the first blank, control or direction character
// or one of < > " (which no address holds as such); a closing mark of the sentence after it
// (. , ; : ! ? ' and a bracket it did not open) is not part of it.
//   "see https://example.org/a."      -> "https://example.org/a"
//   "(wiki: http://w.org/Foo_(bar))"  -> "http://w.org/Foo_(bar)"
//   "file:///etc", "ftp://x", "xhttp://x", "http://"  -> none
QList<LinkSpan> findLinks(QStringView text);

// The address a link at that place of the text opens, if there is one.
std::optional<QUrl> linkAt(QStringView text, qsizetype position);

} // namespace wisplet
