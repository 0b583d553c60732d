// The parts of an MPEG transport stream that readers here need: the fixed-size packet and its
// header, the program association and program map sections, and the start of a PES packet.
// Every reader takes untrusted bytes and answers nothing (or an empty field) when they don't parse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace velmora::mpegts {

inline constexpr std::size_t packet_size = 188;
inline constexpr std::uint8_t sync_byte = 0x47;
inline constexpr std::uint8_t stream_type_h264 = 0x1B;

struct PacketHeader {
    bool unit_start = false;
    std::uint16_t pid = 0;
    std::uint8_t adaptation_control = 0; // 1: payload only, 2: adaptation only, 3: both
    std::uint8_t continuity = 0;
    // The adaptation field's bytes after its length byte (empty when there is none).
    std::size_t adaptation_offset = 0;
    std::size_t adaptation_size = 0;
    // The payload (empty when the packet has none).
    std::size_t payload_offset = 0;
    std::size_t payload_size = 0;
};

// Reads the header of one whole packet (the caller has checked the sync byte).
PacketHeader read_header(std::span<const std::uint8_t, packet_size> packet);

// The meaningful part of an adaptation field (its bytes after the length byte): the flags byte
// and the fields the flags announce, without stuffing. 0 when the flags are 0 or nothing is there;
// never more than the field holds.
std::size_t adaptation_meaningful_size(std::span<const std::uint8_t> field);

// From the payload of a packet that starts a section (pointer field first): the program map PID
// of the first program whose number is not 0, when the section is a program association table.
std::optional<std::uint16_t> program_map_pid(std::span<const std::uint8_t> payload);

// From the payload of a packet that starts a section: the PID of the first elementary stream of
// `stream_type`, when the section is a program map table.
std::optional<std::uint16_t> stream_pid(std::span<const std::uint8_t> payload,
                                        std::uint8_t stream_type);

struct PesHeader {
    std::optional<std::uint64_t> pts; // 33 bits, in 90 kHz ticks
    std::size_t data_offset = 0;      // where the elementary stream starts
    std::uint16_t packet_length = 0;  // 0: unbounded
};

// Reads the header of a PES packet from its first bytes (at least 9 of them, beginning 00 00 01).
std::optional<PesHeader> read_pes_header(std::span<const std::uint8_t> pes);

} // namespace velmora::mpegts
