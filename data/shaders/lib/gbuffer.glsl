// The G-buffer: what drawmesh writes for every visible surface point and
// every screen-space pass reads. The "gbuffer" scene pass renders it into
// four textures, attached in this order:
//
//   location 0  gbufferColor     rgb: surface colour (diffuse texture x material colour)
//                                a:   1 on surfaces
//   location 1  gbufferNormal    xyz: unit normal in view space
//                                w:   1 on surfaces
//   location 2  gbufferPosition  xyz: position in view space (camera at the origin, looking down -z)
//                                w:   depth, the distance in front of the camera (-z)
//   location 3  gbufferMotion    xy:  screen-space motion in texture coordinates, this frame's
//                                     position minus last frame's (jitter left out): the point
//                                     of texel uv was at uv - xy in the last frame
//                                w:   1 on surfaces
//
// A scene pass clears its targets to 0 before drawing, so a texel whose w
// (or alpha) is 0 shows the background.

#define GBUFFER_COLOR 0
#define GBUFFER_NORMAL 1
#define GBUFFER_POSITION 2
#define GBUFFER_MOTION 3

bool isBackground(vec4 gbufferTexel)
{
    return gbufferTexel.w <= 0.0;
}
