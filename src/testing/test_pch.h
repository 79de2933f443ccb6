// The precompiled header of every test binary (solvarine_test_pch in cmake/solvarine.cmake):
// what nearly every test file reads, and reads slowly. Each test file still includes what it
// uses; this only saves reading it again. Only outside libraries belong here: a header of the
// project would rebuild every test on each change of it.
#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/time/civil_time.h"
#include "absl/time/time.h"
