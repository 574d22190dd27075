// The fields every engine log record made under a task context carries.
#pragma once

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "pkg/ccontext/context.h"

namespace pc::ccontext {

using LogFields = std::map<std::string, nlohmann::json, std::less<>>;

// {"aid": user} for a context whose configuration has a user; no fields otherwise.
LogFields ExtractLogFieldsFromContext(const Context* ctx);

// What the logger merges into a record: the operation identifier as "tid" (when the context has
// one) and the fields above.
LogFields ContextLogFields(const Context* ctx);

// Installs ContextLogFields as the logger's context-fields extractor. Called once at start-up.
void RegisterLogFieldsExtractor();

}  // namespace pc::ccontext
