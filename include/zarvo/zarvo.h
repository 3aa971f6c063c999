/* Zarvo: the umbrella header that hosts include. */
#ifndef ZARVO_ZARVO_H
#define ZARVO_ZARVO_H

#include <zarvo/common.h>
#include <zarvo/error.h>
#include <zarvo/memory.h>
#include <zarvo/init.h>

#endif
