// Message operation records of the messaging service (schema msg/msg.proto) and their rules.
#pragma once

#include "protocol/msg/msg.pb.h"
#include "protocol/sdkws/sdkws.h"
