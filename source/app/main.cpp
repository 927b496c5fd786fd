#include "app/corvaliapplication.h"

START_JUCE_APPLICATION (CorvaliApplication)
