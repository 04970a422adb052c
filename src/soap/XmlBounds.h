#pragma once

#include <QByteArray>

// Bounds on an XML text, checked on its bytes in one pass before an XML reader parses it: the
// reader's own work on an element grows faster than the element (its check for repeated
// attributes compares every pair), so a hostile element must be refused before it reaches the
// reader. Client and server read every SOAP message through these bounds.
struct TXmlBounds {
    // Attributes (namespace declarations included) of one element.
    static constexpr int MaxAttributes = 64;
    // Elements of one message.
    static constexpr int MaxElements = 100000;
    // Nesting of elements, the root at level 0.
    static constexpr int MaxDepth = 32;
    // Bytes of text (character data and CDATA) between two tags: one value.
    static constexpr qsizetype MaxTextBytes = 4 * 1024 * 1024;
};

// Raises ESoapFault("Client", "The SOAP message is over a limit: ...") naming the bound the
// text exceeds. Malformed text within the bounds passes: the reader reports it.
void CheckXmlBounds(const QByteArray& xml);
