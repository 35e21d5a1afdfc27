#pragma once

// The framed TCP protocol between the link library and the ACS server.
//
// Frame: 'T' 'L', kind (1 byte), payload length (uint16 LE, at most
// MaxPayload), header check (kind XOR both length bytes XOR 0xA5), payload,
// checksum (1 byte: XOR of kind, both length bytes and every payload byte).
// The header check keeps stray bytes from passing for a header that would
// hold back the frames after it. A reader that meets bytes that do not form a valid
// frame (bad magic, oversized length, bad checksum) drops one byte and looks
// for the next magic, so garbage never desynchronises the stream.
//
// Client to server                          Server to client
//   Hello      int32 handle, UTF-8 name       Result  int32 (one per request)
//   Register   int32 handle, cp1251 name      Event   301-byte ACS message
//   Unregister int32 handle, cp1251 name
//   Send       int32 handle, message bytes (14: keep-alive, 301: ACS message)
//   Close      int32 handle (no reply)
// Every request but Close is answered by exactly one Result, in order.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace LinkProtocol {

enum class Kind : uint8_t {
    Hello = 1,
    Register = 2,
    Unregister = 3,
    Send = 4,
    Close = 5,
    Result = 16,
    Event = 17,
};

constexpr std::size_t MaxPayload = 1024;
constexpr std::size_t HeaderSize = 6;
constexpr uint8_t HeaderCheckSalt = 0xA5;

using Bytes = std::vector<uint8_t>;

struct Frame
{
    uint8_t kind = 0;
    Bytes payload;
};

Bytes encode(uint8_t kind, const Bytes &payload);
Bytes encode(Kind kind, const Bytes &payload);

// Accumulates received bytes and yields whole valid frames.
class Decoder
{
public:
    void feed(const uint8_t *data, std::size_t size);
    // The next valid frame, if one is complete.
    std::optional<Frame> next();
    // Bytes skipped so far because they formed no valid frame.
    std::size_t droppedBytes() const { return m_dropped; }
    std::size_t buffered() const { return m_buffer.size() - m_pos; }

private:
    void compact();
    Bytes m_buffer;
    std::size_t m_pos = 0;
    std::size_t m_dropped = 0;
};

// Payload helpers.
void putInt32(Bytes &out, int32_t v);
std::optional<int32_t> getInt32(const Bytes &in, std::size_t at = 0);

// A request payload: handle then the rest.
struct HandleAndData
{
    int32_t handle = 0;
    Bytes data;
};
Bytes handleAndData(int32_t handle, const Bytes &data);
std::optional<HandleAndData> parseHandleAndData(const Bytes &payload);

} // namespace LinkProtocol
