#include "app_commands.hpp"

#include "keychain/stream_keys.hpp"

namespace velmora {

fw::Commands app_commands() {
    fw::Commands commands = keychain::commands();
    return commands;
}

} // namespace velmora
