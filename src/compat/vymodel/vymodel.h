// The JSON records exchanged with the host.
#pragma once

#include "compat/vymodel/actions.h"
#include "compat/vymodel/conversation.h"
#include "compat/vymodel/group.h"
#include "compat/vymodel/group_role.h"
#include "compat/vymodel/ids.h"
#include "compat/vymodel/message.h"
#include "compat/vymodel/msg_calls.h"
#include "compat/vymodel/node.h"
