/*
 * Decodes MPEG transport stream packets without keeping state between calls. read_header locates
 * the payload; from there program_map_pid reads the program table's pid out of the association
 * table, stream_pid finds a stream of a given type in the program table, and read_pes_header reads
 * that stream's timing. The two table readers need a payload that starts a section, pointer byte
 * included.
 */
#include "mpegts/mpegts.hpp"

#include <algorithm>

namespace velmora::mpegts {

PacketHeader read_header(std::span<const std::uint8_t, packet_size> p) {
    PacketHeader h;
    h.unit_start = (p[1] & 0x40) != 0;
    // The pid has 13 bits: bytes 0x41 0x00 give unit_start and pid 0x100.
    h.pid = static_cast<std::uint16_t>(((p[1] & 0x1F) << 8) | p[2]);
    h.adaptation_control = static_cast<std::uint8_t>((p[3] >> 4) & 0x03);
    h.continuity = p[3] & 0x0F;
    if (h.adaptation_control == 1) {
        h.payload_offset = 4;
        h.payload_size = 184;
    } else if (h.adaptation_control == 3 || h.adaptation_control == 2) {
        const std::size_t length = p[4];
        h.adaptation_offset = 5;
        // Five bytes precede the field in a 188-byte packet, so at most 183 can belong to it.
        h.adaptation_size = std::min<std::size_t>(length, 183);
        // A payload needs at least one byte: length 182 leaves offset 187 and size 1.
        if (h.adaptation_control == 3 && length <= 182) {
            h.payload_offset = 5 + length;
            h.payload_size = 183 - length;
        }
    }
    return h;
}

// Counts the bytes before the stuffing. `field` starts at the flags, after the length byte.
std::size_t adaptation_meaningful_size(std::span<const std::uint8_t> field) {
    if (field.empty() || field[0] == 0)
        return 0;
    const std::uint8_t flags = field[0];
    std::size_t n = 1;
    if (flags & 0x10)
        n += 6; // PCR
    if (flags & 0x08)
        n += 6; // OPCR
    if (flags & 0x04)
        n += 1; // splice countdown
    // The part begins with its own length byte. With flags 0x12 the PCR brings n to 7, and a 3 at
    // field[7] makes it 11.
    if ((flags & 0x02) && n < field.size())
        n += 1 + field[n]; // private data
    if ((flags & 0x01) && n < field.size())
        n += 1 + field[n]; // extension
    return std::min(n, field.size());
}

namespace {

// The section a packet's payload starts, bounded by its length and the payload; empty when it
// doesn't fit or isn't of `table_id`.
std::span<const std::uint8_t> section(std::span<const std::uint8_t> payload, std::uint8_t table_id) {
    if (payload.empty())
        return {};
    // The pointer byte says how many bytes to skip before the section starts.
    const std::size_t start = 1 + payload[0];
    if (start + 3 > payload.size() || payload[start] != table_id)
        return {};
    const std::size_t length = ((payload[start + 1] & 0x0F) << 8) | payload[start + 2];
    // The header after the length (5 bytes) and the CRC (4) must fit.
    if (length < 9 || start + 3 + length > payload.size())
        return {};
    // A length of 13 gives 12 bytes: an 8-byte header and one 4-byte program entry.
    return payload.subspan(start, 3 + length - 4); // without the CRC
}

} // namespace

std::optional<std::uint16_t> program_map_pid(std::span<const std::uint8_t> payload) {
    const auto s = section(payload, 0x00);
    for (std::size_t i = 8; i + 4 <= s.size(); i += 4) {
        const int program = (s[i] << 8) | s[i + 1];
        // Program 0 points to network information, not to a program map, so it is passed over.
        if (program != 0)
            return static_cast<std::uint16_t>(((s[i + 2] & 0x1F) << 8) | s[i + 3]);
    }
    return std::nullopt;
}

std::optional<std::uint16_t> stream_pid(std::span<const std::uint8_t> payload,
                                        std::uint8_t stream_type) {
    const auto s = section(payload, 0x02);
    if (s.size() < 12)
        return std::nullopt;
    // Skips the program's descriptors, whose length is in the last two of the 12 fixed bytes.
    std::size_t i = 12 + (((s[10] & 0x0F) << 8) | s[11]);
    while (i + 5 <= s.size()) {
        const auto pid = static_cast<std::uint16_t>(((s[i + 1] & 0x1F) << 8) | s[i + 2]);
        if (s[i] == stream_type)
            return pid;
        // Each entry has 5 bytes plus its descriptors, so a descriptor length of 6 advances by 11.
        i += 5 + (((s[i + 3] & 0x0F) << 8) | s[i + 4]);
    }
    return std::nullopt;
}

std::optional<PesHeader> read_pes_header(std::span<const std::uint8_t> pes) {
    if (pes.size() < 9 || pes[0] != 0 || pes[1] != 0 || pes[2] != 1)
        return std::nullopt;
    PesHeader h;
    h.packet_length = static_cast<std::uint16_t>((pes[4] << 8) | pes[5]);
    // May lie beyond `pes` when the header continues in a later packet.
    h.data_offset = 9 + pes[8];
    // The 33-bit time stamp is spread over five bytes with marker bits between, which the masks
    // and shifts drop: 21 00 05 BF 21 gives 65536 + 24448 + 16 = 90000, one second at 90 kHz.
    if (pes.size() >= 14 && (pes[7] & 0x80))
        h.pts = (std::uint64_t(pes[9] & 0x0E) << 29) | (std::uint64_t(pes[10]) << 22) |
                (std::uint64_t(pes[11] & 0xFE) << 14) | (std::uint64_t(pes[12]) << 7) |
                (std::uint64_t(pes[13]) >> 1);
    return h;
}

} // namespace velmora::mpegts
