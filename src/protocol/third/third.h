// Third service records of the messaging service (schema third/third.proto) and their rules.
#pragma once

#include "protocol/third/third.pb.h"
