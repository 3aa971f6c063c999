/* Zarvo: writing a world as dynamics interchange text. */
#ifndef ZARVO_EXPORT_H
#define ZARVO_EXPORT_H

#include <stdio.h>
#include <zarvo/common.h>

ZARVO_BEGIN_C

/* Writes the world's parameters, every body (mass, motion, flags, attached
 * geoms) and every joint (stored anchors, axes, limits and motors) to the
 * caller's open stream as interchange text; the stream is neither flushed
 * nor closed. prefix (null reads as "") is written in front of the names
 * world, body and joint so that several worlds can share one script. As a
 * side effect every body's tag becomes its number in the text (0, 1, ... in
 * the world's list order). Reals carry 15 significant digits, stops at
 * infinity read "inf" and "-inf". */
ZARVO_API void dWorldExportDIF(dWorldID w, FILE* file, const char* prefix);

ZARVO_END_C

#endif
