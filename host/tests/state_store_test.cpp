#include "state/state_store.h"

#include <gtest/gtest.h>
