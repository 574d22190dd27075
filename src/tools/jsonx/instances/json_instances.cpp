// The one copy of the JSON library's large templates (see ../json_instances.h).
#define PC_JSON_INSTANCES_DEFINE
#include "tools/jsonx/json_instances.h"

PC_JSON_INSTANCES_FOR(, nlohmann::json)
PC_JSON_INSTANCES_FOR(, nlohmann::ordered_json)
PC_JSON_TREE_INSTANCES_FOR()
PC_JSON_TREE_INSTANCES_FOR(, nlohmann::ordered_map)
