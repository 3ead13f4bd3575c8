#include "http/http_bridge.h"

#include <gtest/gtest.h>
