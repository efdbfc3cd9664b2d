// Placeholder so the library links; the real stream replaces it.
#include "framework/diagstream.h"
