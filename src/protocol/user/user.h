// User records of the messaging service (schema user/user.proto) and their rules.
#pragma once

#include "protocol/sdkws/sdkws.h"
#include "protocol/user/user.pb.h"
