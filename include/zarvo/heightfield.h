/* Zarvo: heightfield terrain.
 *
 * A heightfield geom is a regular grid of height samples over a rectangle of
 * width (along its local x) by depth (along its local z), heights along its
 * local +y, centred on the geom's origin. Sample (0, 0) lies at local
 * (x, z) = (-width/2, -depth/2) and sample (x, z) at (-width/2 + x * width /
 * (widthSamples - 1), -depth/2 + z * depth / (depthSamples - 1)): samples are
 * width / (widthSamples - 1) apart along x, and the last of a row lies on the
 * far edge. Each grid cell is split into two triangles along the diagonal
 * from (x + 1, z) to (x, z + 1). The samples live in a heightfield data
 * object that several geoms may share.
 *
 * A sample s stands for the height s * scale + offset. Samples are stored row
 * by row: sample (x, z) is element x + z * widthSamples. thickness extends
 * the terrain below its lowest sample for the geom's bounding box. Without
 * wrap the terrain ends at the grid's edges: beyond them there is no ground.
 * With wrap set the grid repeats without end along x and z with period width
 * and depth; the last row and column of samples then stand for the first
 * ones and are not read.
 *
 * A placeable heightfield is placed and turned like any geom (for a z-up
 * world, turn it +90 degrees about x: heights then run along +z and depth
 * along -y). A non-placeable one stays at the origin, unturned.
 *
 * A sphere meets the terrain at the points of the surface nearest its centre,
 * wherever they lie: inside a triangle, on an edge (a ridge) or at a sample
 * (a peak), and on a grid that does not wrap also on its border. Each such
 * point gives a contact along the line from it to the centre, r minus its
 * distance deep; a centre below the surface is pushed out along the normal of
 * the triangle over it. When the room given is smaller than the number of
 * contacts, the deepest are kept.
 *
 * A collision tests the cells under the other geom's bounding box. On a
 * wrapped heightfield it tests at most 4096 cells: when the box covers more,
 * only a window of them around the other geom's position is tested (64 x 64
 * cells, or longer along one axis when the box is narrow along the other),
 * and a message says so through dMessage (number d_ERR_UASSERT). A window
 * that spans whole periods of the terrain along both axes holds every sample,
 * so where the terrain is flat, or the geom lies wholly above or below it,
 * the answer is exact and no message is sent.
 *
 * Samples given by reference (copy flag zero) stay owned by the host and must
 * outlive the data object. A data object must outlive the geoms using it. */
#ifndef ZARVO_HEIGHTFIELD_H
#define ZARVO_HEIGHTFIELD_H

#include <zarvo/common.h>

ZARVO_BEGIN_C

/* The host's height callback: the raw sample at grid indices (x, z); it is
 * scaled and offset like stored samples. */
typedef dReal dHeightfieldGetHeight(void* p_user_data, int x, int z);

/* A new, empty data object; build it with one of the builders below. */
ZARVO_API dHeightfieldDataID dGeomHeightfieldDataCreate(void);
/* Frees the data object and the copy of the samples it owns. */
ZARVO_API void dGeomHeightfieldDataDestroy(dHeightfieldDataID d);

/* Samples come from pCallback(pUserData, x, z). The height bounds are
 * unknown, so they are infinite until dGeomHeightfieldDataSetBounds. */
ZARVO_API void dGeomHeightfieldDataBuildCallback(dHeightfieldDataID d, void* pUserData,
                                                 dHeightfieldGetHeight* pCallback, dReal width,
                                                 dReal depth, int widthSamples, int depthSamples,
                                                 dReal scale, dReal offset, dReal thickness,
                                                 int bWrap);

/* Samples from an array of widthSamples * depthSamples values (at least 2 by
 * 2), copied when bCopyHeightData is nonzero, else referenced. The height
 * bounds are taken from the samples. */
ZARVO_API void dGeomHeightfieldDataBuildByte(dHeightfieldDataID d, const unsigned char* pHeightData,
                                             int bCopyHeightData, dReal width, dReal depth,
                                             int widthSamples, int depthSamples, dReal scale,
                                             dReal offset, dReal thickness, int bWrap);
ZARVO_API void dGeomHeightfieldDataBuildShort(dHeightfieldDataID d, const short* pHeightData,
                                              int bCopyHeightData, dReal width, dReal depth,
                                              int widthSamples, int depthSamples, dReal scale,
                                              dReal offset, dReal thickness, int bWrap);
ZARVO_API void dGeomHeightfieldDataBuildSingle(dHeightfieldDataID d, const float* pHeightData,
                                               int bCopyHeightData, dReal width, dReal depth,
                                               int widthSamples, int depthSamples, dReal scale,
                                               dReal offset, dReal thickness, int bWrap);
ZARVO_API void dGeomHeightfieldDataBuildDouble(dHeightfieldDataID d, const double* pHeightData,
                                               int bCopyHeightData, dReal width, dReal depth,
                                               int widthSamples, int depthSamples, dReal scale,
                                               dReal offset, dReal thickness, int bWrap);

/* Sets the height bounds from raw sample bounds (scaled, offset, and the
 * minimum lowered by the thickness). Call it after building. */
ZARVO_API void dGeomHeightfieldDataSetBounds(dHeightfieldDataID d, dReal minHeight,
                                             dReal maxHeight);

/* A heightfield geom using data (not owned), placeable when bPlaceable is
 * nonzero, added to space if space is not null (checked before anything is
 * allocated). The caller owns the geom. */
ZARVO_API dGeomID dCreateHeightfield(dSpaceID space, dHeightfieldDataID data, int bPlaceable);
ZARVO_API void dGeomHeightfieldSetHeightfieldData(dGeomID g, dHeightfieldDataID d);
ZARVO_API dHeightfieldDataID dGeomHeightfieldGetHeightfieldData(dGeomID g);

ZARVO_END_C

#endif
