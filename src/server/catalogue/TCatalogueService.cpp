/*
 * Serves the catalogue over HTTP. A POST body is checked for size, parsed as a SOAP message and
 * dispatched by the name of its body element to getvideos, checkvideo or registervideo; each of
 * these reads its parameters, checks them and calls the store that store_ yields for that call. A
 * GET returns either the WSDL built for the address the client used or, for ?id=N, one video's
 * password line and links as plain text. POST failures become SOAP fault documents with status
 * 500, and GET failures become short texts with a 4xx or 500 status. Text bodies are encoded in
 * Windows-1252 and end their lines in CRLF.
 */
#include "server/catalogue/TCatalogueService.h"

#include "catalogue/CatalogueNamespaces.h"
#include "catalogue/TCatalogueEntry.h"
#include "soap/ESoapFault.h"
#include "soap/TSoapMessage.h"
#include "soap/TSoapWriter.h"

#include <map>

namespace {

const std::string XmlContentType = "text/xml; charset=utf-8";
const std::string TextContentType = "text/plain; charset=windows-1252";
// The longest decimal id read from an address.
constexpr qsizetype MaxIdDigits = 18;

// These are the operation names a SOAP body element must carry. HandleSoap compares them
// case-sensitively, and they are reused as the names of the response elements.
const QString GetVideosName = QStringLiteral("getvideos");
const QString CheckVideoName = QStringLiteral("checkvideo");
const QString RegisterVideoName = QStringLiteral("registervideo");

// The bytes 0x80 to 0x9F of Windows-1252, as the client reads them.
constexpr char16_t Cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The text in Windows-1252, the code page the client reads bodies in; characters it cannot
// hold become "?".
std::string ToWindows1252(const QString& text) {
    std::string out;
    // Each UTF-16 unit becomes exactly one byte, so this reservation is exact.
    out.reserve(static_cast<size_t>(text.size()));
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // ASCII and the range 0xA0 to 0xFF have the same values in Latin-1 and Windows-1252, so
        // the code unit itself is the byte; for example U+00E9 becomes byte 0xE9.
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
            out.push_back(static_cast<char>(u));
            continue;
        }
        char byte = '?';
        for (int i = 0; i < 32; ++i) {
            if (Cp1252High[i] == u)
                byte = static_cast<char>(0x80 + i);
        }
        out.push_back(byte);
    }
    return out;
}

// Every fault is sent with HTTP status 500 and the XML that TSoapWriter::Fault builds, whether it
// is the client's or the server's.
THttpReply FaultReply(const ESoapFault& fault) {
    const QByteArray body = TSoapWriter::Fault(fault);
    return {500, XmlContentType, body.toStdString()};
}

// Builds the plain-text answers of the GET: the text gets a closing CRLF and is encoded in the
// client's code page.
THttpReply TextReply(int status, const QString& text) {
    return {status, TextContentType, ToWindows1252(text + QStringLiteral("\r\n"))};
}

// Looks the parameter up by its name, or by its position among `names`, as
// TSoapMessage::FindParameter decides, and decodes it as `type`. A missing parameter is a Client
// fault naming the parameter and the operation's element, so every caller receives either a
// decoded value or an exception.
TSoapValue Parameter(const TSoapMessage& message, const QString& name, int position,
                     const QStringList& names, TSoapType type) {
    const TSoapNode* node =
        TSoapMessage::FindParameter(message.BodyElement(), name, position, names);
    if (node == nullptr)
        throw ESoapFault::Client(QStringLiteral("The parameter \"%1\" of %2 is missing")
                                     .arg(name, message.BodyElement().Name));
    return message.Decode(*node, type, QStringLiteral("parameter \"%1\"").arg(name));
}

// The endpoint is HTML-escaped because it is placed inside XML attribute values (%1 in soapAction
// and soap:address). %2 becomes the namespace of the ArrayOfstring type, which the array parts of
// the three operations refer to.
QString WsdlFor(const QString& endpointUrl) {
    QString endpoint = endpointUrl.toHtmlEscaped();
    return QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<definitions name="tavilon" targetNamespace="urn:tavilon" xmlns:tns="urn:tavilon"
  xmlns:types="%2" xmlns:soap="http://schemas.xmlsoap.org/wsdl/soap/"
  xmlns:soapenc="http://schemas.xmlsoap.org/soap/encoding/" xmlns:wsdl="http://schemas.xmlsoap.org/wsdl/"
  xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns="http://schemas.xmlsoap.org/wsdl/">
  <types>
    <xsd:schema targetNamespace="%2">
      <xsd:import namespace="http://schemas.xmlsoap.org/soap/encoding/"/>
      <xsd:complexType name="ArrayOfstring">
        <xsd:complexContent>
          <xsd:restriction base="soapenc:Array">
            <xsd:attribute ref="soapenc:arrayType" wsdl:arrayType="xsd:string[]"/>
          </xsd:restriction>
        </xsd:complexContent>
      </xsd:complexType>
    </xsd:schema>
  </types>
  <message name="registervideoRequest"><part name="title" type="xsd:string"/><part name="links" type="types:ArrayOfstring"/></message>
  <message name="registervideoResponse"><part name="return" type="xsd:string"/></message>
  <message name="checkvideoRequest"><part name="links" type="types:ArrayOfstring"/></message>
  <message name="checkvideoResponse"><part name="return" type="xsd:boolean"/></message>
  <message name="getvideosRequest"><part name="start" type="xsd:long"/><part name="limit" type="xsd:long"/><part name="search" type="xsd:string"/><part name="type" type="xsd:long"/></message>
  <message name="getvideosResponse"><part name="return" type="types:ArrayOfstring"/></message>
  <portType name="tavilonPortType">
    <operation name="registervideo"><input message="tns:registervideoRequest"/><output message="tns:registervideoResponse"/></operation>
    <operation name="checkvideo"><input message="tns:checkvideoRequest"/><output message="tns:checkvideoResponse"/></operation>
    <operation name="getvideos"><input message="tns:getvideosRequest"/><output message="tns:getvideosResponse"/></operation>
  </portType>
  <binding name="tavilonBinding" type="tns:tavilonPortType">
    <soap:binding style="rpc" transport="http://schemas.xmlsoap.org/soap/http"/>
    <operation name="registervideo"><soap:operation soapAction="%1/registervideo"/><input><soap:body use="encoded" namespace="urn:tavilon" encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"/></input><output><soap:body use="encoded" namespace="urn:tavilon" encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"/></output></operation>
    <operation name="checkvideo"><soap:operation soapAction="%1/checkvideo"/><input><soap:body use="encoded" namespace="urn:tavilon" encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"/></input><output><soap:body use="encoded" namespace="urn:tavilon" encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"/></output></operation>
    <operation name="getvideos"><soap:operation soapAction="%1/getvideos"/><input><soap:body use="encoded" namespace="urn:tavilon" encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"/></input><output><soap:body use="encoded" namespace="urn:tavilon" encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"/></output></operation>
  </binding>
  <service name="tavilon">
    <port name="tavilonPort" binding="tns:tavilonBinding"><soap:address location="%1"/></port>
  </service>
</definitions>
)")
        .arg(endpoint, catalogue::ArrayOfstringNamespace);
}

} // namespace

// store_ is kept as a function and called on each use rather than once, so each request reaches
// the store the function yields at that moment. The limiter is built from the per-minute count and
// the choice of whether loopback addresses are limited.
TCatalogueService::TCatalogueService(std::function<TCatalogueStore&()> store,
                                     int registrationsPerMinute, bool limitLoopback)
    : store_(std::move(store)), limiter_(registrationsPerMinute, limitLoopback) {}

// Empty fields are left out rather than joined as empty parts. Quality "720p" with an empty
// language gives "720p", both set give "720p", Separator and "en" in sequence, and both empty give
// an empty text.
QString TCatalogueService::Description(const QString& quality, const QString& lang) {
    QStringList parts;
    if (!quality.isEmpty())
        parts.append(quality);
    if (!lang.isEmpty())
        parts.append(lang);
    return parts.join(TCatalogueEntry::Separator);
}

void TCatalogueService::CheckTitle(const QString& title) {
    // Emptiness is judged after trimming while the length limit applies to the untrimmed title, so
    // "   " fails as empty and the surrounding spaces of a title count towards MaxTitleLength. The
    // first failing check raises its Client fault.
    if (title.trimmed().isEmpty())
        throw ESoapFault::Client(QStringLiteral("The title is empty"));
    if (title.size() > MaxTitleLength)
        throw ESoapFault::Client(
            QStringLiteral("The title is longer than %1 characters").arg(MaxTitleLength));
    if (title.contains(TCatalogueEntry::Separator))
        throw ESoapFault::Client(QStringLiteral("The title must not contain \"@@@\""));
    for (const QChar c : title) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            throw ESoapFault::Client(
                QStringLiteral("The title must not contain control characters"));
    }
}

// An empty id passes only when mayBeEmpty is set; otherwise the id must be 1 to MaxImdbIdLength
// ASCII digits. "0133093" passes, while "tt0133093" and a 17-digit id fail, and the fault quotes
// at most the first 40 characters of a bad id.
void TCatalogueService::CheckImdbId(const QString& imdbId, bool mayBeEmpty) {
    if (imdbId.isEmpty() && mayBeEmpty)
        return;
    bool digits = !imdbId.isEmpty() && imdbId.size() <= MaxImdbIdLength;
    for (const QChar c : imdbId)
        digits = digits && c >= u'0' && c <= u'9';
    if (!digits)
        throw ESoapFault::Client(
            imdbId.isEmpty()
                ? QStringLiteral("The record has no IMDb id (an \"imdbid:\" line with digits)")
                : QStringLiteral("The IMDb id \"%1\" is not made of digits only (at most %2)")
                      .arg(imdbId.left(40))
                      .arg(MaxImdbIdLength));
}

// Bounds the record before TVideoRecord::FromLines parses it: at most MaxRecordLines lines, each
// of at most MaxLineLength characters. CR and LF are refused because each array element must be
// exactly one line.
TVideoRecord TCatalogueService::ReadRecord(const QStringList& lines) {
    if (lines.size() > MaxRecordLines)
        throw ESoapFault::Client(
            QStringLiteral("The record has more than %1 lines").arg(MaxRecordLines));
    for (const QString& line : lines) {
        if (line.size() > MaxLineLength)
            throw ESoapFault::Client(
                QStringLiteral("A line of the record is longer than %1 characters")
                    .arg(MaxLineLength));
        if (line.contains(u'\r') || line.contains(u'\n'))
            throw ESoapFault::Client(QStringLiteral("A line of the record holds a line break"));
    }
    return TVideoRecord::FromLines(lines);
}

QByteArray TCatalogueService::GetVideos(const TSoapMessage& message) {
    const QStringList names = {QStringLiteral("start"), QStringLiteral("limit"),
                               QStringLiteral("search"), QStringLiteral("type")};
    // The four parameters are read in the order of the WSDL request message, each found by name or
    // by position.
    const qint64 start = Parameter(message, names[0], 0, names, TSoapType::Long).Number;
    const qint64 limit = Parameter(message, names[1], 1, names, TSoapType::Long).Number;
    const QString search = Parameter(message, names[2], 2, names, TSoapType::String).Text;
    const qint64 type = Parameter(message, names[3], 3, names, TSoapType::Long).Number;
    // Only the values 0 to 4 are cast to TSortOrder below; any other value is refused before it
    // reaches the store.
    if (type < 0 || type > 4)
        throw ESoapFault::Client(
            QStringLiteral("The sort order %1 is unknown (0 to 4 are offered)").arg(type));
    if (search.size() > MaxSearchLength)
        throw ESoapFault::Client(
            QStringLiteral("The search text is longer than %1 characters").arg(MaxSearchLength));

    // A negative start becomes 0 and the limit is clamped to 0..MaxPageSize, so limit 1000 asks
    // for 500 videos and limit -5 asks for none, while the store still reports the total.
    const TCataloguePage page =
        store_().Find(search, std::max<qint64>(start, 0), std::clamp<qint64>(limit, 0, MaxPageSize),
                      static_cast<TSortOrder>(type));
    // The reply is a string array: its first item is the total number of matches, followed by one
    // joined entry per video of the page, hence the reserve of one more than the page size.
    QStringList answer;
    answer.reserve(static_cast<qsizetype>(page.Videos.size()) + 1);
    answer.append(QString::number(page.Total));
    for (const TVideoSummary& video : page.Videos) {
        TCatalogueEntry entry;
        entry.Title = video.Title;
        entry.ImdbId = video.ImdbId;
        entry.VideoIdText = QString::number(video.Id);
        entry.Description = Description(video.Quality, video.Lang);
        answer.append(entry.Join());
    }
    return TSoapWriter::Response(catalogue::InterfaceNamespace, GetVideosName,
                                 TSoapValue::StringArray(answer));
}

// Answers whether a video with these links exists. A record without links answers false without
// asking the store, and a known video has its play count raised by CountPlay as a side effect.
QByteArray TCatalogueService::CheckVideo(const TSoapMessage& message) {
    const QStringList names = {QStringLiteral("links")};
    const QStringList lines = Parameter(message, names[0], 0, names, TSoapType::StringArray).Items;
    const TVideoRecord record = ReadRecord(lines);
    bool known = false;
    if (!record.Links.isEmpty()) {
        TCatalogueStore& store = store_();
        if (const auto id = store.FindByLinks(record.Links)) {
            store.CountPlay(*id);
            known = true;
        }
    }
    return TSoapWriter::Response(catalogue::InterfaceNamespace, CheckVideoName,
                                 TSoapValue::Boolean(known));
}

QByteArray TCatalogueService::RegisterVideo(const TSoapMessage& message,
                                            const std::string& clientAddress) {
    // The limiter is consulted first, before any parameter is read or checked.
    if (!limiter_.Allow(clientAddress))
        throw ESoapFault::Client(
            QStringLiteral("Too many registrations from your address: at most %1 a minute; "
                           "please try again later")
                .arg(limiter_.PerMinute()));
    const QStringList names = {QStringLiteral("title"), QStringLiteral("links")};
    const QString title = Parameter(message, names[0], 0, names, TSoapType::String).Text;
    const QStringList lines = Parameter(message, names[1], 1, names, TSoapType::StringArray).Items;
    CheckTitle(title);
    TNewVideo video;
    // The title is stored trimmed; CheckTitle has already refused one that is empty after
    // trimming.
    video.Title = title.trimmed();
    video.Record = ReadRecord(lines);
    // Unlike CheckVideo, registration needs at least one link and a non-empty, all-digit IMDb id.
    if (video.Record.Links.isEmpty())
        throw ESoapFault::Client(QStringLiteral("The record has no links"));
    CheckImdbId(video.Record.ImdbId, false);

    TCatalogueStore& store = store_();
    // The lookup and the insert run inside one store transaction. The answer is the resulting id
    // as a decimal string, whether it is the new one or the existing one.
    const qint64 id = store.InTransaction([&] {
        // A video whose links are known already keeps its id: registering twice adds nothing.
        const auto known = store.FindByLinks(video.Record.Links);
        return known ? *known : store.Add(video);
    });
    return TSoapWriter::Response(catalogue::InterfaceNamespace, RegisterVideoName,
                                 TSoapValue::String(QString::number(id)));
}

// Maps every outcome to a reply. An answer gets status 200, and a fault raised by an operation is
// sent as it is. The store's Exception becomes a Server fault with its message, and any other
// std::exception becomes a Server fault prefixed "Internal error: ".
THttpReply TCatalogueService::HandleSoap(const QByteArray& body, const std::string& clientAddress) {
    try {
        // The size is checked before parsing, so an oversized body is never parsed.
        if (body.size() > MaxRequestBytes)
            return TooLarge();
        const TSoapMessage message = TSoapMessage::Parse(body);
        const TSoapNode& operation = message.BodyElement();
        // Operations are recognised only in the interface namespace. The fault quotes at most 80
        // characters of the name and 200 of the namespace, which bounds the reply to a long
        // element.
        if (operation.NamespaceUri != catalogue::InterfaceNamespace)
            throw ESoapFault::Client(
                QStringLiteral("The operation \"%1\" in the namespace \"%2\" is unknown here; "
                               "the operations are in \"%3\"")
                    .arg(operation.Name.left(80), operation.NamespaceUri.left(200),
                         catalogue::InterfaceNamespace));
        QByteArray answer;
        if (operation.Name == GetVideosName)
            answer = GetVideos(message);
        else if (operation.Name == CheckVideoName)
            answer = CheckVideo(message);
        else if (operation.Name == RegisterVideoName)
            answer = RegisterVideo(message, clientAddress);
        else
            throw ESoapFault::Client(
                QStringLiteral("The operation \"%1\" is unknown").arg(operation.Name.left(80)));
        return {200, XmlContentType, answer.toStdString()};
    } catch (const ESoapFault& fault) {
        return FaultReply(fault);
    } catch (const Exception& failure) {
        return FaultReply(ESoapFault::Server(failure.Message()));
    } catch (const std::exception& failure) {
        return FaultReply(ESoapFault::Server(QStringLiteral("Internal error: ") +
                                             QString::fromLocal8Bit(failure.what())));
    }
}

// Uses no instance state, so it can be called without a service; HandleSoap sends the same fault.
THttpReply TCatalogueService::TooLarge() {
    return FaultReply(ESoapFault::Client(
        QStringLiteral("The request is larger than %1 bytes").arg(MaxRequestBytes)));
}

// A "wsdl" parameter, whatever its value, selects the service description; otherwise the first
// "id" parameter must be 1 to 18 ASCII digits. For ?id=42 the body is TVideoRecord::PasswordKey
// followed by the stored password, then each link in position order, with every line ending in
// CRLF. An unknown id gives 404, and a failing store gives 500 with its message.
THttpReply TCatalogueService::HandleGet(const std::multimap<std::string, std::string>& query,
                                        const QString& endpointUrl) {
    if (query.count("wsdl") > 0)
        return {200, XmlContentType, WsdlFor(endpointUrl).toStdString()};
    const auto id = query.find("id");
    if (id == query.end())
        return TextReply(400, QStringLiteral("Missing id: ask for ?id=N"));
    const QString text = QString::fromStdString(id->second);
    bool digits = !text.isEmpty() && text.size() <= MaxIdDigits;
    for (const QChar c : text)
        digits = digits && c >= u'0' && c <= u'9';
    if (!digits)
        return TextReply(400, QStringLiteral("The id must be a decimal number"));
    try {
        const auto lines = store_().VideoLines(text.toLongLong());
        if (!lines)
            return TextReply(404, QStringLiteral("No video has the id %1").arg(text));
        QString body = TVideoRecord::PasswordKey + lines->first + QStringLiteral("\r\n");
        for (const QString& link : lines->second)
            body += link + QStringLiteral("\r\n");
        return {200, TextContentType, ToWindows1252(body)};
    } catch (const Exception& failure) {
        return TextReply(500, failure.Message());
    }
}
