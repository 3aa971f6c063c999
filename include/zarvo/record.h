/* Zarvo: recording a simulation to a replay file (an extension).
 *
 * A host opens a recorder on a file, hands it, once per frame, its world and
 * its top space, and closes it at the end. The recorder reads everything
 * through the public interface: the geoms of the space and of every space
 * nested in it, their classes, sizes and placements, the bodies they ride on
 * and whether those bodies are enabled, and the host's contacts of the frame
 * when the host passes them on. A host that never opens a recorder sees no
 * change at all.
 *
 * The file's layout is documented in docs/recording-format.md. Every record
 * carries its length and a checksum and is flushed as soon as it is written,
 * so the file can be read while it grows, and a host that stops without
 * closing leaves every whole frame readable. Memory does not grow with the
 * number of frames, only with the number of geoms.
 *
 * What is written:
 *  - Each geom once, when first seen (class, sizes, body, enabled flag), and
 *    again only when any of that changes. Geoms without a body (static
 *    ground) carry their placement there too, so they cost nothing per
 *    frame until they are moved.
 *  - Triangle meshes with their vertices once per mesh data; convex hulls
 *    with their vertices once per geom; heightfields as a triangulated grid
 *    of at most 129 x 129 points sampled by vertical rays, once per data.
 *  - Per frame: the time, the step time (when given), the world's gravity,
 *    the kinetic energy of the bodies found through the geoms, each geom on
 *    a body with its placement, the body's linear velocity and whether the
 *    body is enabled or kinematic, the geoms gone since the last frame, and
 *    the contacts added with dRecorderAddContacts.
 *  - A geom transform is written as the geom it holds, placed where the
 *    transform puts it. Rays are written with their length. Geoms of user
 *    classes are written as their bounding box.
 *
 * Errors never stop the host: a bad argument or a failed write is reported
 * through dMessage (number d_ERR_UASSERT for arguments, d_ERR_UNKNOWN for
 * input and output) and returned as a code. After a failed write the
 * recorder writes nothing more; every call on it stays safe and returns
 * dRecorderErrFailed, and dRecorderClose still frees it. Passing a null
 * recorder is a bad argument, not a crash. */
#ifndef ZARVO_RECORD_H
#define ZARVO_RECORD_H

#include <zarvo/common.h>

ZARVO_BEGIN_C

typedef struct dxRecorder* dRecorderID;

/* Result codes of the recorder's calls. */
enum {
    dRecorderOk = 0,
    dRecorderErrArgument, /* a null or unsuitable argument: nothing was written */
    dRecorderErrIO,       /* the file could not be written (disk full, ...) */
    dRecorderErrFailed,   /* an earlier write failed: the recorder writes no more */
    dRecorderErrMemory    /* memory ran out: the recorder writes no more */
};

/* Creates (or truncates) the file at path and writes the file header. Returns
 * null, after a message naming the path and the reason, when the file cannot
 * be created or written. The caller closes the recorder with
 * dRecorderClose. */
ZARVO_API dRecorderID dRecorderOpen(const char* path);

/* Adds count contacts to the frame being gathered: contact i at byte offset
 * i * skip from contacts (skip >= sizeof(dContactGeom)), as dCollide writes
 * them; call it from the near callback with the arguments given to dCollide
 * and its result. They go into the next dRecorderWriteFrame and are then
 * dropped. count 0 is allowed. */
ZARVO_API int dRecorderAddContacts(dRecorderID rec, const dContactGeom* contacts, int count,
                                   int skip);

/* Writes one frame of world and space (and every space nested in it) as they
 * are now. time is the simulated time in seconds; stepSeconds the wall time
 * the host spent on the frame's collision and step, or a negative value when
 * it is not measured. The file is flushed before the call returns. */
ZARVO_API int dRecorderWriteFrame(dRecorderID rec, dWorldID world, dSpaceID space, dReal time,
                                  dReal stepSeconds);

/* Frames written so far; -1 for a null recorder. */
ZARVO_API int dRecorderGetFrameCount(dRecorderID rec);

/* Writes the closing record (when nothing failed), closes the file and frees
 * the recorder. Returns dRecorderOk when every write of the recording
 * succeeded, else the first error's code. A null recorder is reported and
 * returns dRecorderErrArgument. */
ZARVO_API int dRecorderClose(dRecorderID rec);

ZARVO_END_C

#endif
