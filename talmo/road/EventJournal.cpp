#include "EventJournal.h"

// Implementation to come.
