// Push service records of the messaging service (schema push/push.proto) and their rules.
#pragma once

#include "protocol/push/push.pb.h"
#include "protocol/sdkws/sdkws.h"
