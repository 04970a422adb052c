/*
 * Round-trip and rejection tests for the SOAP 1.1 layer. TSoapWriter builds requests, responses
 * and faults, and TSoapMessage::Parse reads them into a node tree. Decode turns one node into a
 * typed value, following href references. Parse signals bad input by throwing ESoapFault with code
 * Client, which FaultText turns into its message. The bounds tests check that oversized input is
 * refused quickly with a message naming the limit.
 */
#include "soap/ESoapFault.h"
#include "soap/TSoapMessage.h"
#include "soap/TSoapWriter.h"

#include <chrono>
#include <gtest/gtest.h>

namespace {

const QString Namespace = QStringLiteral("urn:tavilon");

// Wraps a body in a SOAP 1.1 envelope whose prefixes (soap, enc, s, i) differ from the writer's
// own, so the parser must match by namespace URI. Extra declarations go on the Envelope element.
QByteArray Envelope(const char* body, const char* extraNamespaces = "") {
    return QByteArray("<?xml version=\"1.0\"?><soap:Envelope "
                      "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                      "xmlns:enc=\"http://schemas.xmlsoap.org/soap/encoding/\" "
                      "xmlns:s=\"http://www.w3.org/2001/XMLSchema\" "
                      "xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\" ") +
           extraNamespaces + "><soap:Body>" + body + "</soap:Body></soap:Envelope>";
}

// Returns the fault message and checks its code is Client, or "(no fault)" when Parse accepts the
// input.
QString FaultText(const QByteArray& xml) {
    try {
        TSoapMessage::Parse(xml);
    } catch (const ESoapFault& fault) {
        EXPECT_EQ(fault.FaultCode(), QStringLiteral("Client"));
        return fault.Message();
    }
    return QStringLiteral("(no fault)");
}

TEST(SoapEnvelope, RequestsReadBackWithEveryValueIntact) {
    // Leading and trailing spaces, markup characters, tab, CRLF, a lone CR, and BMP and non-BMP
    // characters must all survive the round trip unchanged.
    const QString awkward = QStringLiteral("  lead <&> \"q\" 'a' \t tab\r\nCRLF\rCR é€ 𝄞  ");
    // A null QString is an item too and must read back as null.
    const QStringList items = {QString(), awkward, QStringLiteral("http://fh/?d=A&x=1")};
    // The most negative 64-bit value, which a parse by magnitude and sign could overflow.
    const QByteArray xml = TSoapWriter::Request(
        Namespace, QStringLiteral("getvideos"),
        {{QStringLiteral("start"), TSoapValue::Long(-9223372036854775807LL - 1)},
         {QStringLiteral("search"), TSoapValue::String(awkward)},
         {QStringLiteral("flag"), TSoapValue::Boolean(true)},
         {QStringLiteral("links"), TSoapValue::StringArray(items)}});
    EXPECT_TRUE(xml.contains("xsi:type=\"xsd:long\""));
    EXPECT_TRUE(xml.contains("SOAP-ENC:arrayType=\"xsd:string[3]\""));

    const TSoapMessage message = TSoapMessage::Parse(xml);
    const TSoapNode& operation = message.BodyElement();
    EXPECT_EQ(operation.NamespaceUri, Namespace);
    EXPECT_EQ(operation.Name, QStringLiteral("getvideos"));
    ASSERT_EQ(operation.Children.size(), 4u);
    // Decode takes the node, the expected type and a name used in fault messages.
    EXPECT_EQ(message.Decode(operation.Children[0], TSoapType::Long, "start").Number,
              -9223372036854775807LL - 1);
    EXPECT_EQ(message.Decode(operation.Children[1], TSoapType::String, "search").Text, awkward);
    EXPECT_TRUE(message.Decode(operation.Children[2], TSoapType::Boolean, "flag").Flag);
    EXPECT_EQ(message.Decode(operation.Children[3], TSoapType::StringArray, "links").Items, items);
}

TEST(SoapEnvelope, ControlCharactersXmlCannotCarryBecomeReplacementCharacters) {
    // U+0001 cannot appear in XML 1.0, so the writer puts U+FFFD in its place.
    const QByteArray xml = TSoapWriter::Response(Namespace, QStringLiteral("registervideo"),
                                                 TSoapValue::String(QStringLiteral("a\x01"
                                                                                   "b")));
    const TSoapMessage message = TSoapMessage::Parse(xml);
    // The response element is the operation name followed by "Response".
    EXPECT_EQ(message.BodyElement().Name, QStringLiteral("registervideoResponse"));
    EXPECT_EQ(message.Decode(message.BodyElement().Children.at(0), TSoapType::String, "r").Text,
              QStringLiteral("a\uFFFDb"));
}

TEST(SoapEnvelope, ReadsOtherStacksForms) {
    // Multi-reference encoding, untyped items under an arrayType, a named array type, nil and
    // prefixes other than ours.
    const QByteArray xml =
        Envelope("<ns:getvideosResponse xmlns:ns=\"urn:tavilon\"><return "
                 "href=\"#id0\"/></ns:getvideosResponse>"
                 "<multiRef id=\"id0\" i:type=\"t:ArrayOfstring\" enc:arrayType=\"s:string[3]\">"
                 "<item>5</item><item href=\"#id1\"/><item i:nil=\"true\"/></multiRef>"
                 "<multiRef id=\"id1\" i:type=\"s:string\">Title@@@1@@@2@@@</multiRef>",
                 "xmlns:t=\"http://127.0.0.1:8180/soap/tavilon\"");
    // The array's items: untyped text "5", a reference resolved to the second multiRef, and nil
    // read as a null QString.
    const TSoapMessage message = TSoapMessage::Parse(xml);
    EXPECT_EQ(
        message.Decode(message.BodyElement().Children.at(0), TSoapType::StringArray, "r").Items,
        QStringList({QStringLiteral("5"), QStringLiteral("Title@@@1@@@2@@@"), QString()}));

    const TSoapMessage ints = TSoapMessage::Parse(
        Envelope("<m:op xmlns:m=\"urn:tavilon\"><a i:type=\"s:int\"> 42 </a></m:op>"));
    EXPECT_EQ(ints.Decode(ints.BodyElement().Children.at(0), TSoapType::Long, "a").Number, 42);
}

TEST(SoapEnvelope, FaultsCarryTheirString) {
    const QByteArray xml = TSoapWriter::Fault(ESoapFault::Server(QStringLiteral("Gone <fishing>")));
    try {
        // ThrowIfFault turns a parsed fault body back into ESoapFault with the Server code, and
        // the markup characters survive in the fault string.
        TSoapMessage::Parse(xml).ThrowIfFault();
        ADD_FAILURE() << "no fault";
    } catch (const ESoapFault& fault) {
        EXPECT_EQ(fault.FaultCode(), QStringLiteral("Server"));
        EXPECT_EQ(fault.FaultString(), QStringLiteral("Gone <fishing>"));
    }
}

TEST(SoapEnvelope, RefusesWhatIsNotAPlainSoapEnvelope) {
    QByteArray deep = "<m:op xmlns:m=\"urn:x\">";
    // 40 nested elements inside the operation, past the depth bound of 32.
    for (int i = 0; i < 40; ++i)
        deep += "<a>";
    const struct {
        const char* name;
        QByteArray xml;
        const char* fault;
    } cases[] = {
        {"empty", "", "Malformed SOAP message"},
        {"unclosed", "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">",
         "Malformed SOAP message"},
        {"SOAP 1.2", "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"/>",
         "not a SOAP 1.1 Envelope"},
        {"no body", Envelope("").replace("<soap:Body></soap:Body>", ""), "Body is missing"},
        {"internal entities",
         "<!DOCTYPE x [<!ENTITY a \"aaaa\">]>" + Envelope("<m:op xmlns:m=\"urn:x\">&a;</m:op>"),
         "document type declarations"},
        {"undeclared entity", Envelope("<m:op xmlns:m=\"urn:x\">&nope;</m:op>"),
         "Malformed SOAP message"},
        {"too deep", Envelope(deep.constData()), "nested deeper than 32"},
        {"undeclared type prefix",
         Envelope("<m:op xmlns:m=\"urn:x\"><a i:type=\"q:int\">1</a></m:op>"), "undeclared prefix"},
        {"remote reference", Envelope("<m:op xmlns:m=\"urn:x\"><a href=\"http://x/#1\"/></m:op>"),
         "only local references"},
    };
    // Each fault is matched by a substring of its message.
    for (const auto& badCase : cases) {
        const std::string text = FaultText(badCase.xml).toStdString();
        EXPECT_NE(text.find(badCase.fault), std::string::npos) << badCase.name << ": " << text;
    }

    // A reference that points to itself parses, but Decode must throw instead of following it for
    // ever.
    const TSoapMessage looping = TSoapMessage::Parse(
        Envelope("<m:op xmlns:m=\"urn:x\"><a href=\"#r\"/></m:op><v id=\"r\" href=\"#r\"/>"));
    EXPECT_THROW(looping.Decode(looping.BodyElement().Children.at(0), TSoapType::String, "a"),
                 ESoapFault);
}

// Input over a bound is refused by a fault that names the bound, before the XML reader spends
// its (for attributes quadratic) time on it: 100,000 attributes cost the reader half a minute.
TEST(SoapEnvelope, InputOverItsBoundsIsRefusedQuicklyNamingTheBound) {
    QByteArray attributes = "<m:op xmlns:m=\"urn:x\" ";
    // 100000 empty attributes on one element, far past the bound of 64.
    for (int i = 0; i < 100000; ++i)
        attributes += "a" + QByteArray::number(i) + "=\"\" ";
    attributes += "/>";
    QByteArray sixtyFour = "<m:op xmlns:m=\"urn:x\"><a ";
    // 63 attributes on a single element, each value a quoted ">". This must read without fault, so
    // a count of attributes must not take ">" inside quotes as the end of the tag.
    for (int i = 0; i < 63; ++i)
        sixtyFour += "b" + QByteArray::number(i) + "='>' ";
    sixtyFour += "/></m:op>";
    QByteArray wide = "<m:op xmlns:m=\"urn:x\">";
    // 100001 sibling elements plus the operation, past the element bound.
    for (int i = 0; i < 100001; ++i)
        wide += "<a/>";
    wide += "</m:op>";
    const QByteArray longText = "<m:op xmlns:m=\"urn:x\"><a>" +
                                QByteArray(TXmlBounds::MaxTextBytes + 1, 'x') + "</a></m:op>";
    const QByteArray longCdata = "<m:op xmlns:m=\"urn:x\"><a><![CDATA[" +
                                 QByteArray(TXmlBounds::MaxTextBytes + 1, 'x') + "]]></a></m:op>";
    const struct {
        const char* name;
        QByteArray xml;
        const char* fault; // empty: read without a fault
    } cases[] = {
        {"100,000 attributes", Envelope(attributes.constData()), "more than 64 attributes"},
        {"64 attributes, '>' in values", Envelope(sixtyFour.constData()), ""},
        {"100,001 elements", Envelope(wide.constData()), "more than 100000 elements"},
        {"4 MiB of text and a byte", Envelope(longText.constData()), "bytes of text"},
        {"4 MiB of CDATA and a byte", Envelope(longCdata.constData()), "bytes of text"},
    };
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        const std::string text = FaultText(c.xml).toStdString();
        if (*c.fault) {
            EXPECT_NE(text.find("over a limit"), std::string::npos) << c.name << ": " << text;
            EXPECT_NE(text.find(c.fault), std::string::npos) << c.name << ": " << text;
        } else {
            EXPECT_EQ(text, "(no fault)") << c.name;
        }
        // Each case, refused or read, must finish within two seconds.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.name;
    }
}

} // namespace
