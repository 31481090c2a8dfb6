// PEI dependency expressions: a postfix byte program over PPI GUIDs.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include "host_pi/guid_text.h"
#include "host_pi/le_bytes.h"

namespace emu {

constexpr uint8_t kDepexBefore = 0x00, kDepexAfter = 0x01, kDepexPush = 0x02, kDepexAnd = 0x03;
constexpr uint8_t kDepexOr = 0x04, kDepexNot = 0x05, kDepexTrue = 0x06, kDepexFalse = 0x07, kDepexEnd = 0x08;

struct DepexError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Compiles an infix expression: names or GUIDs of PPIs, AND, OR, NOT,
// TRUE, FALSE and parentheses ("EFI_PEI_PCD_PPI AND NOT 1234...-..."). PPI
// names are those KnownPpiGuid knows. Throws DepexError.
Bytes CompileDepex(const std::string& Expression);

enum class DepexResult { Satisfied, NotSatisfied, Malformed };

// Evaluates Program; Installed answers whether a PPI is in the database.
// On Malformed, Problem says what and where.
DepexResult EvaluateDepex(const uint8_t* Program, size_t Size, const std::function<bool(const Guid&)>& Installed,
                          std::string* Problem);

// Human-readable postfix form, for logs.
std::string DescribeDepex(const uint8_t* Program, size_t Size);

}  // namespace emu
