#include "application/credits/credits.h"

std::string getSerializedCredits() {
  if (processCreditsChanged()) return serializeCredits(getCredits());
  return std::string(SERIALIZED_CREDITS);
}
