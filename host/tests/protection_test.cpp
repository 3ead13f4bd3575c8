#include "platform/aes_gcm_protector.h"

#include <gtest/gtest.h>
