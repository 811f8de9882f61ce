// Readers of the items, the diagram and the output file. Until they are
// built, opening a case reads none of these and the output operations refuse.
#include <stdexcept>

#include "torvo_model.h"


