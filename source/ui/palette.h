#pragma once

#include <juce_graphics/juce_graphics.h>

// Every colour the windows draw with, named for what it is for: a panel names its colours here
// and writes none itself. Two names may share a value; they mean different things and may part.
namespace palette
{
    // The colour scheme of the look (CorvaliLookAndFeel), which every window draws with: JUCE's
    // dark scheme, value for value.
    const juce::Colour panelBackground  { 0xff323e44 }; // behind every panel, tab, row and tile
    const juce::Colour widgetBackground { 0xff263238 };
    const juce::Colour outline          { 0xff8e989b }; // frames; also the hint behind the tabs
    const juce::Colour text             { 0xffffffff };
    const juce::Colour knobThumb        { 0xff42a2c8 }; // the scheme's fill: thumbs, carets
    const juce::Colour highlightedFill  { 0xff181f22 };

    // What a device, a zone or a setting is in.
    const juce::Colour good          { 0xff008000 }; // no fault, an active profile, an input, an open zone, an update to have
    const juce::Colour alarm         { 0xffff0000 }; // an error, a mute, a clipped level, no input on a tile
    const juce::Colour idle          { 0xff808080 }; // offline on a tile, asleep, standby, an inactive profile, no input in a row
    const juce::Colour warning       { 0xffffff00 };
    const juce::Colour unauthorized  { 0xff000000 };
    const juce::Colour offlineAlert  { 0xff555555 }; // a row's "!" while offline: darker than asleep
    const juce::Colour updating      { 0xff0000ff };
    const juce::Colour confirmUpdate { 0xffffa500 }; // an update waits for the user's go-ahead

    // Controls.
    const juce::Colour confirmButton         { 0xff008000 }; // log in, connect
    const juce::Colour cancelButton          { 0xffff0000 };
    const juce::Colour dimOn                 { 0xffffa500 };
    const juce::Colour filterSlotOn          { 0xff006400 };
    const juce::Colour editedSlotFrame       { 0xffffff00 }; // the one filter slot being edited
    const juce::Colour selectedRow           { 0x4c0000ff }; // laid over a selected row
    const juce::Colour dropOutline           { 0xffff0000 }; // round the list while a device is dragged over it
    const juce::Colour refusalText           { 0xffff0000 }; // why nothing was sent, what a device did not take
    const juce::Colour tabBackground         { 0xffd3d3d3 };
    const juce::Colour statusBar             { 0xff000000 };
    const juce::Colour captionEditText       { 0xff000000 }; // a caption's editor, were it editable
    const juce::Colour captionEditBackground { 0x00000000 };
    const juce::Colour noImageOverlay        { 0x00000000 }; // an image button shows its picture as it is

    // Drawings.
    const juce::Colour filterBackdropEnd { 0xff008000 }; // the filter area fades from the panel background to this
    const juce::Colour meterBackground   { 0xff495358 };
    const juce::Colour meterEmpty        { 0xff495359 };
    const juce::Colour meterLevel        { 0xff008000 };
    const juce::Colour graphPlot         { 0xffffffff };
    const juce::Colour graphLines        { 0xff000000 }; // axis, grid and frame
    const juce::Colour graphText         { 0xffffffff };
    const juce::Colour graphTrace        { 0xff0000ff };

    // Window backgrounds, hidden behind their content but where it leaves room.
    const juce::Colour dialogBackground       { 0xff0e345a };
    const juce::Colour helperWindowBackground { 0xff66cdaa };
}
