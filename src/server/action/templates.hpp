#pragma once
// The item categories the service defines.
#include "error/error.hpp"
#include "log/log.hpp"
#include "server/model/session.hpp"
#include "server/model/template.hpp"

namespace zu::server::action {

Result<model::Templates> GetTemplates(log::ZULogger& log, model::ZuSession& session);

}  // namespace zu::server::action
