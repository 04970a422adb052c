// libFuzzer target over the SOAP envelope reader, which reads the catalogue's requests on the
// server and its answers in the client: the input is one message. Reading it, and decoding the
// operation's children as every value type, must end in a value or an ESoapFault, never in a
// crash, a hang or a large allocation. Built and run by scripts/fuzz.

#include "soap/ESoapFault.h"
#include "soap/TSoapMessage.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr TSoapType kTypes[] = {TSoapType::Long, TSoapType::String, TSoapType::Boolean,
                                TSoapType::StringArray};

void DecodeChildren(const TSoapMessage& message) {
    for (const TSoapNode& child : message.BodyElement().Children)
        for (const TSoapType type : kTypes) {
            try {
                message.Decode(child, type, QStringLiteral("value"));
            } catch (const ESoapFault&) {
            }
        }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const TSoapMessage message = TSoapMessage::Parse(
            QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
        DecodeChildren(message);
        message.ThrowIfFault();
    } catch (const ESoapFault&) {
    }
    return 0;
}
