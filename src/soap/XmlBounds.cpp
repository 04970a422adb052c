/*
 * Implements CheckXmlBounds as a single forward scan over the raw bytes, without parsing them.
 * TXmlScanner moves at_ through text, comments, CDATA sections, declarations, end tags and start
 * tags. Along the way it counts elements, the current depth, the attributes of each start tag and
 * the run of text since the last tag, and it throws a Client fault at the first bound that is
 * exceeded. The counts are taken from syntax alone: an attribute is an "=" outside quotes, and
 * depth rises at each start tag that does not close itself and falls at each end tag. Malformed
 * input that stays within the bounds passes, and the reader reports it.
 */
#include "soap/XmlBounds.h"

#include "soap/ESoapFault.h"

namespace {

[[noreturn]] void OverLimit(const QString& text) {
    throw ESoapFault::Client(QStringLiteral("The SOAP message is over a limit: ") + text);
}

// Walks the text once, keeping the counts the bounds are about.
class TXmlScanner {
public:
    explicit TXmlScanner(const QByteArray& xml) : xml_(xml) {}

    void Run() {
        while (at_ < xml_.size()) {
            // Bytes outside markup count as text one at a time. text_ is reset by every start and
            // end tag, so it measures a single run, and comments do not reset it.
            if (xml_[at_] != '<') {
                AddText(1);
                ++at_;
            } else if (StartsWith("<!--")) {
                SkipPast("-->");
            } else if (StartsWith("<![CDATA[")) {
                // A CDATA section counts as text including its markers: "<![CDATA[ab]]>" adds 14
                // bytes.
                const qsizetype start = at_;
                SkipPast("]]>");
                AddText(at_ - start);
            } else if (StartsWith("<?") || StartsWith("<!")) {
                SkipPast(">");
            } else if (StartsWith("</")) {
                // Clamped at 0 so that stray end tags cannot drive the depth negative and allow
                // deeper nesting later.
                depth_ = std::max(0, depth_ - 1);
                text_ = 0;
                SkipPast(">");
            } else {
                StartTag();
            }
        }
    }

private:
    const QByteArray& xml_;
    qsizetype at_ = 0;
    int depth_ = 0;
    int elements_ = 0;
    qsizetype text_ = 0;

    bool StartsWith(const char* marker) const {
        return QByteArrayView(xml_).sliced(at_).startsWith(marker);
    }
    void SkipPast(const char* marker) {
        // An unterminated marker moves at_ to the end of the input, which ends Run.
        const qsizetype end = xml_.indexOf(marker, at_ + 1);
        at_ = end < 0 ? xml_.size() : end + static_cast<qsizetype>(qstrlen(marker));
    }
    void AddText(qsizetype bytes) {
        text_ += bytes;
        if (text_ > TXmlBounds::MaxTextBytes)
            OverLimit(QStringLiteral("a value holds more than %1 bytes of text")
                          .arg(TXmlBounds::MaxTextBytes));
    }

    // A start tag from its "<" to its ">", quoted values skipped whole.
    void StartTag() {
        // The depth is checked before it is raised, so it is the level of the element being
        // opened: the root opens at 0, and a start tag at depth 33 is refused.
        text_ = 0;
        if (++elements_ > TXmlBounds::MaxElements)
            OverLimit(QStringLiteral("more than %1 elements").arg(TXmlBounds::MaxElements));
        if (depth_ > TXmlBounds::MaxDepth)
            OverLimit(QStringLiteral("elements nested deeper than %1").arg(TXmlBounds::MaxDepth));
        int attributes = 0;
        char last = 0;
        for (++at_; at_ < xml_.size(); ++at_) {
            const char c = xml_[at_];
            // Quoted values are skipped whole so that an "=" or ">" inside them is not counted. An
            // unclosed quote moves at_ to the last byte, and the loop's increment then ends the
            // scan.
            if (c == '"' || c == '\'') {
                const qsizetype close = xml_.indexOf(c, at_ + 1);
                at_ = close < 0 ? xml_.size() - 1 : close;
            } else if (c == '=' && ++attributes > TXmlBounds::MaxAttributes) {
                OverLimit(QStringLiteral("an element has more than %1 attributes")
                              .arg(TXmlBounds::MaxAttributes));
            } else if (c == '>') {
                ++at_;
                // A self-closing tag such as "<a/>" opens no level.
                if (last != '/')
                    ++depth_;
                return;
            }
            last = c;
        }
    }
};

} // namespace

void CheckXmlBounds(const QByteArray& xml) {
    TXmlScanner(xml).Run();
}
