#pragma once
// Precompiled for every unit of the dialog library: the toolkit headers dominate build time.
#include <wx/dcbuffer.h>
#include <wx/display.h>
#include <wx/graphics.h>
#include <wx/textwrapper.h>
#include <wx/wx.h>
