// SPDX-License-Identifier: MIT
#pragma once
#include "alpha/alpha.h"
