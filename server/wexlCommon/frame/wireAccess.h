#pragma once
// Bounded access to the bytes of one message, shared by the handlers, the
// checks, the dumps, the protocol client, the tests and the benchmarks.
// A wire::Reader / wire::Writer sees a frame of `size` bytes it does not own.
// Integers are big-endian on the wire unless the name says raw (the bytes as
// they stand, e.g. resource ids kept in wire order as map keys).
//
// Out of bounds is defined, never undefined: a byte past the frame reads as 0
// (a field that crosses the end keeps its bytes inside the frame and reads 0
// for the rest, as the message checks always did), a byte written past the
// frame is dropped, and either sets overran(). Texts stop at the first NUL,
// at the end of their field and at the end of the frame, whichever is first.
// A record (record()) is a view of part of its frame: its overruns are the
// frame's too, so the frame's reader or writer must outlive it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

std::string storedText(const char* text, size_t size);
std::string storedText(const char* text, size_t size, size_t room);

namespace wire {

class Reader {
public:
    Reader() = default;
    Reader(const void* data, size_t size) : m_data(static_cast<const unsigned char*>(data)), m_size(data ? size : 0) {}

    size_t size() const { return m_size; }
    // True when [offset, offset + count) lies wholly inside the frame.
    bool has(size_t offset, size_t count = 1) const { return offset <= m_size && count <= m_size - offset; }
    // True once any read of this frame (or of a record of it) reached past its end.
    bool overran() const { return *flag(); }

    uint8_t u8(size_t offset) const
    {
        if (offset >= m_size) {
            *flag() = true;
            return 0;
        }
        return m_data[offset];
    }
    uint16_t u16(size_t offset) const { return static_cast<uint16_t>((u8(offset) << 8) | u8(step(offset, 1))); }
    uint32_t u32(size_t offset) const { return (static_cast<uint32_t>(u16(offset)) << 16) | u16(step(offset, 2)); }
    // Two / four bytes as they stand (wire order kept).
    uint16_t raw16(size_t offset) const
    {
        const unsigned char b[2] = {u8(offset), u8(step(offset, 1))};
        uint16_t v;
        std::memcpy(&v, b, sizeof(v));
        return v;
    }
    uint32_t raw32(size_t offset) const
    {
        const unsigned char b[4] = {u8(offset), u8(step(offset, 1)), u8(step(offset, 2)), u8(step(offset, 3))};
        uint32_t v;
        std::memcpy(&v, b, sizeof(v));
        return v;
    }

    // The text of a fixed field of `fieldSize` bytes: up to its first NUL,
    // never past the field or the frame, control and stray bytes written as
    // \xNN (storedText).
    std::string text(size_t offset, size_t fieldSize) const
    {
        if (!has(offset, fieldSize)) *flag() = true;
        if (offset >= m_size) return std::string();
        const size_t room = fieldSize < m_size - offset ? fieldSize : m_size - offset;
        return ::storedText(reinterpret_cast<const char*>(m_data + offset), room, fieldSize);
    }
    // The same text's bytes as sent, for a length or a binary comparison.
    std::string rawText(size_t offset, size_t fieldSize) const
    {
        if (!has(offset, fieldSize)) *flag() = true;
        if (offset >= m_size) return std::string();
        const size_t room = fieldSize < m_size - offset ? fieldSize : m_size - offset;
        const char* at = reinterpret_cast<const char*>(m_data + offset);
        return std::string(at, strnlen(at, room));
    }
    // `count` bytes copied to `out`; bytes past the frame are given as 0.
    void copy(size_t offset, void* out, size_t count) const
    {
        unsigned char* o = static_cast<unsigned char*>(out);
        for (size_t i = 0; i < count; ++i) o[i] = u8(step(offset, i));
    }

    // Record `index` of a list of `recordSize`-byte records from `offset`: a
    // reader over that record, cut at the end of the frame (empty when it
    // starts past it).
    Reader record(size_t offset, size_t recordSize, size_t index) const
    {
        Reader r;
        r.m_flag = flag();
        size_t start = 0;
        r.m_size = recordExtent(offset, recordSize, index, start);
        if (r.m_size != 0) r.m_data = m_data + start;
        return r;
    }

protected:
    static constexpr size_t kNowhere = SIZE_MAX;
    // offset + i, or kNowhere (always past the frame) where the sum would wrap.
    static size_t step(size_t offset, size_t i) { return offset > kNowhere - i ? kNowhere : offset + i; }
    // Where record `index` starts (in `start`) and how many of its bytes lie in
    // the frame (0 when it starts past the end); a record not wholly inside
    // the frame sets the frame's flag.
    size_t recordExtent(size_t offset, size_t recordSize, size_t index, size_t& start) const
    {
        start = kNowhere;
        if (offset < kNowhere && (recordSize == 0 || index <= (kNowhere - 1 - offset) / recordSize))
            start = offset + recordSize * index;
        if (start == kNowhere || !has(start, recordSize)) *flag() = true;
        if (start == kNowhere || start >= m_size) return 0;
        return recordSize < m_size - start ? recordSize : m_size - start;
    }
    bool* flag() const { return m_flag ? m_flag : &m_overran; }

    const unsigned char* m_data = nullptr;
    size_t m_size = 0;
    mutable bool m_overran = false;
    bool* m_flag = nullptr;  // the frame's flag, for a record
};

// Writes into a frame it does not own; reads like a Reader.
class Writer : public Reader {
public:
    Writer() = default;
    Writer(void* data, size_t size) : Reader(data, size), m_out(static_cast<unsigned char*>(data)) {}

    void u8(size_t offset, uint8_t value)
    {
        if (offset >= m_size) {
            *flag() = true;
            return;
        }
        m_out[offset] = value;
    }
    void u16(size_t offset, uint16_t value)
    {
        u8(offset, static_cast<uint8_t>(value >> 8));
        u8(step(offset, 1), static_cast<uint8_t>(value));
    }
    void u32(size_t offset, uint32_t value)
    {
        u16(offset, static_cast<uint16_t>(value >> 16));
        u16(step(offset, 2), static_cast<uint16_t>(value));
    }
    void raw16(size_t offset, uint16_t value) { bytes(offset, &value, sizeof(value)); }
    void raw32(size_t offset, uint32_t value) { bytes(offset, &value, sizeof(value)); }
    // `text` into a field of `fieldSize` bytes: cut to fieldSize - 1 bytes,
    // the rest of the field zero-filled (so the field always ends in a NUL).
    void text(size_t offset, size_t fieldSize, const std::string& text)
    {
        const size_t n = fieldSize == 0 ? 0 : (text.size() < fieldSize - 1 ? text.size() : fieldSize - 1);
        for (size_t i = 0; i < fieldSize; ++i) u8(step(offset, i), i < n ? static_cast<uint8_t>(text[i]) : 0);
    }
    void bytes(size_t offset, const void* in, size_t count)
    {
        const unsigned char* b = static_cast<const unsigned char*>(in);
        for (size_t i = 0; i < count; ++i) u8(step(offset, i), b[i]);
    }
    void fill(size_t offset, size_t count, uint8_t value = 0)
    {
        for (size_t i = 0; i < count; ++i) u8(step(offset, i), value);
    }
    Writer record(size_t offset, size_t recordSize, size_t index)
    {
        Writer w;
        w.m_flag = flag();
        size_t start = 0;
        w.m_size = recordExtent(offset, recordSize, index, start);
        if (w.m_size != 0) w.m_data = w.m_out = m_out + start;
        return w;
    }

    // The read forms, hidden by the writes of the same name.
    using Reader::raw16;
    using Reader::raw32;
    using Reader::rawText;
    using Reader::text;
    using Reader::u16;
    using Reader::u32;
    using Reader::u8;

private:
    unsigned char* m_out = nullptr;
};

// The text of a fixed text field of a structure, up to its first NUL and never
// past it, as the server keeps it: control and stray bytes written as \xNN
// (storedText in sharedHelpers.h).
template <size_t N>
std::string fieldText(const char (&field)[N])
{
    return ::storedText(field, N);
}

// The same field's bytes as sent (passwords, binary texts).
template <size_t N>
std::string rawFieldText(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

}  // namespace wire
