#pragma once

#include "platform/hid_facility.h"

// The four output reports the unit understands.
class COMMANDS {
public:
    static const HidReport PREPARE_LEDS;
    static const HidReport LEDS_OFF;
    static const HidReport RED_LED_ON;
    static const HidReport GREEN_LED_ON;
};
