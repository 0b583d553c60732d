// The setup hook: runs once on the main thread when the event loop is ready.
#pragma once

#include "fw/app.hpp"

#include <nlohmann/json.hpp>

namespace velmora {

fw::Result<void> setup(fw::App& app);

// The updater is registered only with a public key and at least one endpoint.
bool updater_configured(const nlohmann::json& updater_settings);

} // namespace velmora
