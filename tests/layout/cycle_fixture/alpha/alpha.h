// SPDX-License-Identifier: MIT
#pragma once
#include "beta/beta.h"
