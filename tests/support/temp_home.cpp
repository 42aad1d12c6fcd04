/*
 * Sets HOME to a scratch folder for the object's lifetime, and unsets it afterwards.
 */
#include "support/temp_home.h"

#include <cstdlib>

namespace corvelin::test {

temp_home::temp_home() { ::setenv("HOME", dir_.path().c_str(), 1); }

temp_home::~temp_home() { ::unsetenv("HOME"); }

}  // namespace corvelin::test
