#include "weblinks.h"

namespace wisplet {

namespace {

bool endsAddress(QChar c)
{
    const char16_t u = c.unicode();
    return c.isSpace() || u < 0x20 || (u >= 0x7f && u <= 0x9f)
        || c.category() == QChar::Other_Format || u == u'<' || u == u'>' || u == u'"' || u == 0x2028
        || u == 0x2029;
}

bool isWordCharacter(QChar c)
{
    return c.isLetterOrNumber() || c == u'_' || c.isMark();
}

QChar openerOf(QChar closer)
{
    switch (closer.unicode()) {
    case u')':
        return u'(';
    case u']':
        return u'[';
    case u'}':
        return u'{';
    default:
        return QChar();
    }
}

// Drops what closes the sentence rather than the address.
qsizetype trimmedLength(QStringView candidate)
{
    qsizetype length = candidate.size();
    while (length > 0) {
        const QChar last = candidate[length - 1];
        if (QStringView(u".,;:!?'").contains(last)) {
            --length;
            continue;
        }
        const QChar opener = openerOf(last);
        if (!opener.isNull()
            && candidate.left(length).count(last) > candidate.left(length).count(opener)) {
            --length;
            continue;
        }
        break;
    }
    return length;
}

// The length of the scheme ("http://", "https://") at `at`, 0 for none.
qsizetype schemeAt(QStringView text, qsizetype at)
{
    for (const QStringView scheme : { QStringView(u"https://"), QStringView(u"http://") }) {
        if (text.sliced(at).startsWith(scheme, Qt::CaseInsensitive))
            return scheme.size();
    }
    return 0;
}

std::optional<QUrl> webAddress(QStringView candidate)
{
    const QUrl url(candidate.toString(), QUrl::TolerantMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"http" && scheme != u"https"))
        return std::nullopt;
    return url;
}

} // namespace

QList<LinkSpan> findLinks(QStringView text)
{
    QList<LinkSpan> links;
    // Found by their "://", an exact search that is quick over a long line, then the scheme
    // before it.
    qsizetype mark = text.indexOf(u"://");
    while (mark >= 0) {
        qsizetype next = mark + 3;
        const qsizetype at = mark - (mark >= 5 && text[mark - 5].toLower() == u'h' ? 5 : 4);
        const qsizetype scheme = at >= 0 ? schemeAt(text, at) : 0;
        if (scheme > 0 && (at == 0 || !isWordCharacter(text[at - 1]))) {
            qsizetype end = at + scheme;
            while (end < text.size() && !endsAddress(text[end]))
                ++end;
            const QStringView candidate = text.sliced(at, end - at);
            const qsizetype length = trimmedLength(candidate);
            if (length > scheme && webAddress(candidate.left(length))) {
                links.append({ at, length });
                next = end;
            }
        }
        mark = next < text.size() ? text.indexOf(u"://", next) : -1;
    }
    return links;
}

std::optional<QUrl> linkAt(QStringView text, qsizetype position)
{
    for (const LinkSpan &link : findLinks(text)) {
        if (position >= link.from && position < link.from + link.length)
            return webAddress(text.sliced(link.from, link.length));
    }
    return std::nullopt;
}

} // namespace wisplet
