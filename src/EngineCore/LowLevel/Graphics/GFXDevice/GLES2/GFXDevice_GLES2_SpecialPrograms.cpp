// The built-in "special" programs of the 2D, HUD, particle, trail, grass,
// ocean, shadow and post-effect draws, by catalogue number: texts written in
// GLSL where the GLES2 back end has one, ARB program text otherwise (for the
// translator, and for back ends that take ARB text directly).
//
// Constants: c<n> in the comments is uFPCustom<n> (fragment) or uVPCustom<n>
// (vertex); S(n, k) is the 2D sample of unit n at coordinate set k.
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GFXProgramText.h"

#include <cstdio>
#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {

// Opening declarations shared by the GLSL vertex texts. The matrix arrives as four row vectors
// rather than a mat4, so each clip coordinate is one dot product, the same arithmetic as the DP4
// lines of the ARB texts, and the uniform names match the ARB parameter names. The macros work by
// joining adjacent string literals, so each piece has to bring its own newline. A program adds its
// other attributes, uniforms and varyings after this block and before main.
#define QOV_GLSL_VP_HEADER                                                                                             \
    "attribute vec4 aPosition;\n"                                                                                      \
    "uniform vec4 uVPModelViewProjRow0;\n"                                                                             \
    "uniform vec4 uVPModelViewProjRow1;\n"                                                                             \
    "uniform vec4 uVPModelViewProjRow2;\n"                                                                             \
    "uniform vec4 uVPModelViewProjRow3;\n"

// Belongs inside main and transforms the untouched aPosition. Each uniform is a matrix row, so
// uploading columns instead would transpose the transform: a translation has to sit in the w
// components of the rows, where it is multiplied by aPosition.w. A program that moves the vertex
// first, as the grass one does, has to spell out the four dot products on its own position.
#define QOV_GLSL_VP_POSITION                                                                                           \
    "    gl_Position = vec4(dot(uVPModelViewProjRow0, aPosition), dot(uVPModelViewProjRow1, aPosition),\n"             \
    "                       dot(uVPModelViewProjRow2, aPosition), dot(uVPModelViewProjRow3, aPosition));\n"

// The seven coordinate sets of the 7-tap blurs: t.c1 minus and plus three
// offsets taken from c0.
#define QOV_GLSL_VP_BLUR(o1, o2, o3)                                                                                   \
    QOV_GLSL_VP_HEADER                                                                                                 \
    "attribute vec4 aTexCoord0;\n"                                                                                     \
    "uniform vec4 uVPCustom0;\n"                                                                                       \
    "uniform vec4 uVPCustom1;\n"                                                                                       \
    "varying vec4 vTexCoord0;\n"                                                                                       \
    "varying vec4 vTexCoord1;\n"                                                                                       \
    "varying vec4 vTexCoord2;\n"                                                                                       \
    "varying vec4 vTexCoord3;\n"                                                                                       \
    "varying vec4 vTexCoord4;\n"                                                                                       \
    "varying vec4 vTexCoord5;\n"                                                                                       \
    "varying vec4 vTexCoord6;\n"                                                                                       \
    "void main()\n"                                                                                                    \
    "{\n" QOV_GLSL_VP_POSITION "    vec2 t = aTexCoord0.xy * uVPCustom1.xy;\n"                                         \
    "    vTexCoord0 = vec4(t - uVPCustom0." o3 ", 0.0, 1.0);\n"                                                        \
    "    vTexCoord1 = vec4(t - uVPCustom0." o2 ", 0.0, 1.0);\n"                                                        \
    "    vTexCoord2 = vec4(t - uVPCustom0." o1 ", 0.0, 1.0);\n"                                                        \
    "    vTexCoord3 = vec4(t, 0.0, 1.0);\n"                                                                            \
    "    vTexCoord4 = vec4(t + uVPCustom0." o1 ", 0.0, 1.0);\n"                                                        \
    "    vTexCoord5 = vec4(t + uVPCustom0." o2 ", 0.0, 1.0);\n"                                                        \
    "    vTexCoord6 = vec4(t + uVPCustom0." o3 ", 0.0, 1.0);\n"                                                        \
    "}\n"

// Grass: the wind sway of the ARB text below, in the same steps. c0 = (wind
// phase, amplitude, 0, 1), c1 and c2 the sine and cosine series.
const char* const kVertexGLSL0 = QOV_GLSL_VP_HEADER
    "attribute vec4 aColor;\n"
    "attribute vec4 aTexCoord0;\n"
    "uniform vec4 uVPCustom0;\n"
    "uniform vec4 uVPCustom1;\n"
    "uniform vec4 uVPCustom2;\n"
    "varying vec4 vTexCoord0;\n"
    "varying vec4 vColor;\n"
    "void main()\n"
    "{\n"
    "    vec4 a = fract((aPosition + uVPCustom0.x) * 0.159154 + 0.5) * 6.283184 - 3.141592;\n"
    "    vec4 a2 = a * a;\n"
    "    vec4 a3 = a2 * a;\n"
    "    vec4 s = a + a3 * uVPCustom1.y + a3 * a2 * uVPCustom1.z + a3 * a2 * a2 * uVPCustom1.w;\n"
    "    vec4 a4 = a2 * a2;\n"
    "    vec4 c = uVPCustom1.x + a2 * uVPCustom2.x + a4 * uVPCustom2.y + a4 * a2 * uVPCustom2.z +\n"
    "             a4 * a4 * uVPCustom2.w;\n"
    "    float u = aTexCoord0.x;\n"
    "    float d = (c.x * s.z * u + (uVPCustom1.x - u) * s.x * c.z) * aTexCoord0.y * uVPCustom0.y;\n"
    "    vec4 p = vec4(aPosition.xyz + d, aPosition.w);\n"
    "    gl_Position = vec4(dot(uVPModelViewProjRow0, p), dot(uVPModelViewProjRow1, p),\n"
    "                       dot(uVPModelViewProjRow2, p), dot(uVPModelViewProjRow3, p));\n"
    "    vTexCoord0 = aTexCoord0;\n"
    "    vColor = aColor;\n"
    "}\n";

// Horizontal blur. The swizzles turn c0 into the pairs (x, w), (y, w) and (z, w), so x, y and z
// are the three distances along u and w is the shared v offset, which has to be 0 for a purely
// horizontal blur. With c0 = (0.01, 0.02, 0.03, 0) and t.x = 0.5 the sets run 0.47, 0.48, 0.49,
// 0.50, 0.51, 0.52, 0.53 in the order 0 to 6.
const char* const kVertexGLSL1 = QOV_GLSL_VP_BLUR("xw", "yw", "zw");
// Vertical blur: the same three distances with the swizzle letters exchanged, so w now lands on u
// and x, y, z on v. Both directions can therefore be driven with the same c0, and only the program
// number changes between the two passes.
const char* const kVertexGLSL2 = QOV_GLSL_VP_BLUR("wx", "wy", "wz");

// Passes the coordinate set and the vertex colour through unchanged, all four components of each.
// It supplies both varyings that the textured colour programs 49 and 55 read. A fragment text that
// reads a varying its vertex text does not declare fails to link, whereas a varying left unread,
// such as the coordinates with program 51, does no harm.
const char* const kVertexGLSL4 = QOV_GLSL_VP_HEADER "attribute vec4 aColor;\n"
                                                    "attribute vec4 aTexCoord0;\n"
                                                    "varying vec4 vTexCoord0;\n"
                                                    "varying vec4 vColor;\n"
                                                    "void main()\n"
                                                    "{\n" QOV_GLSL_VP_POSITION "    vTexCoord0 = aTexCoord0;\n"
                                                    "    vColor = aColor;\n"
                                                    "}\n";

// Scales the coordinates by c1.xy and then shifts them by c0.xy, so the shift is in already scaled
// units: t = 1 with c1 = 0.5 and c0 = 0.25 gives 0.75. The colour is one constant for the whole
// draw, taken from uVPEmissive, so the mesh needs no colour attribute. The last two coordinate
// components are forced to 0 and 1 whatever the vertex holds.
const char* const kVertexGLSL5 = QOV_GLSL_VP_HEADER
    "attribute vec4 aTexCoord0;\n"
    "uniform vec4 uVPCustom0;\n"
    "uniform vec4 uVPCustom1;\n"
    "uniform vec4 uVPEmissive;\n"
    "varying vec4 vTexCoord0;\n"
    "varying vec4 vColor;\n"
    "void main()\n"
    "{\n" QOV_GLSL_VP_POSITION "    vTexCoord0 = vec4(aTexCoord0.xy * uVPCustom1.xy + uVPCustom0.xy, 0.0, 1.0);\n"
    "    vColor = uVPEmissive;\n"
    "}\n";

// Position only. It writes no varying, so it can be linked only with a fragment text that reads
// none, such as program 53.
const char* const kVertexGLSL6 = QOV_GLSL_VP_HEADER "void main()\n"
                                                    "{\n" QOV_GLSL_VP_POSITION "}\n";

// Opening of the fragment texts that read a single texture. GLSL ES gives floats in fragment
// shaders no default precision, so the precision line has to come before the first float
// declaration or the text does not compile. The varying must stay a vec4 even though only xy is
// sampled, because its type has to match the one the vertex texts declare.
#define QOV_GLSL_FP_ONE_TEXTURE                                                                                        \
    "precision mediump float;\n"                                                                                       \
    "uniform lowp sampler2D uFPTexture0;\n"                                                                            \
    "varying vec4 vTexCoord0;\n"

// Replaces the three colours by one weighted sum whose weights come from c0.rgb, so the caller
// chooses the mix: weights (0.3, 0.6, 0.1) turn a texel (1, 0.5, 0) into 0.6 on all three
// channels. The texture's alpha is ignored and c0.w is written instead, which lets the caller set
// the blend weight of the whole draw.
const char* const kFragmentGLSL0 = QOV_GLSL_FP_ONE_TEXTURE "uniform vec4 uFPCustom0;\n"
                                                           "void main()\n"
                                                           "{\n"
                                                           "    vec4 s = texture2D(uFPTexture0, vTexCoord0.xy);\n"
                                                           "    gl_FragColor = vec4(vec3(dot(s.rgb, uFPCustom0.rgb)), uFPCustom0.w);\n"
                                                           "}\n";

// Like program 0, but the grey weights are fixed and c0.rgb tints the result. The weights add up
// to 1, so white comes out as exactly the tint. A pure red texel has a grey of 0.299, and with a
// tint of (1, 0.5, 0.5) gives (0.299, 0.1495, 0.1495).
const char* const kFragmentGLSL2 =
    QOV_GLSL_FP_ONE_TEXTURE "uniform vec4 uFPCustom0;\n"
                            "void main()\n"
                            "{\n"
                            "    vec4 s = texture2D(uFPTexture0, vTexCoord0.xy);\n"
                            "    gl_FragColor = vec4(dot(s.rgb, vec3(0.299, 0.587, 0.114)) * uFPCustom0.rgb, uFPCustom0.w);\n"
                            "}\n";

// Pushes each channel away from the pivot c0 by the factor c1, on top of the original value. With
// c0 = 0.5 and c1 = 1 a channel of 0.75 becomes 1.0 and one of 0.25 becomes 0. A factor of 0
// leaves the image as it is, and a factor of -1 flattens it to the pivot colour. Alpha is fixed at
// 1, so the result does not depend on the source's alpha.
const char* const kFragmentGLSL4 = QOV_GLSL_FP_ONE_TEXTURE "uniform vec4 uFPCustom0;\n"
                                                           "uniform vec4 uFPCustom1;\n"
                                                           "void main()\n"
                                                           "{\n"
                                                           "    vec4 s = texture2D(uFPTexture0, vTexCoord0.xy);\n"
                                                           "    gl_FragColor = vec4((s.rgb - uFPCustom0.rgb) * uFPCustom1.rgb + s.rgb, 1.0);\n"
                                                           "}\n";

// Weighs the seven coordinate sets of the blur vertex programs. The weights mirror around set 3,
// the centre: c0.x for it, then y, z and w for the pairs one, two and three offsets away. This
// order has to stay in step with the vertex macro, which puts the widest offset in sets 0 and 6.
// Brightness is kept when x + 2 (y + z + w) = 1, for example 0.4 + 2 (0.15 + 0.1 + 0.05). The
// alpha comes from c1.w because c0.w is already a weight.
const char* const kFragmentGLSL6 = "precision mediump float;\n"
                                   "uniform lowp sampler2D uFPTexture0;\n"
                                   "uniform vec4 uFPCustom0;\n"
                                   "uniform vec4 uFPCustom1;\n"
                                   "varying vec4 vTexCoord0;\n"
                                   "varying vec4 vTexCoord1;\n"
                                   "varying vec4 vTexCoord2;\n"
                                   "varying vec4 vTexCoord3;\n"
                                   "varying vec4 vTexCoord4;\n"
                                   "varying vec4 vTexCoord5;\n"
                                   "varying vec4 vTexCoord6;\n"
                                   "void main()\n"
                                   "{\n"
                                   "    vec3 c = texture2D(uFPTexture0, vTexCoord0.xy).rgb * uFPCustom0.w;\n"
                                   "    c += texture2D(uFPTexture0, vTexCoord1.xy).rgb * uFPCustom0.z;\n"
                                   "    c += texture2D(uFPTexture0, vTexCoord2.xy).rgb * uFPCustom0.y;\n"
                                   "    c += texture2D(uFPTexture0, vTexCoord3.xy).rgb * uFPCustom0.x;\n"
                                   "    c += texture2D(uFPTexture0, vTexCoord4.xy).rgb * uFPCustom0.y;\n"
                                   "    c += texture2D(uFPTexture0, vTexCoord5.xy).rgb * uFPCustom0.z;\n"
                                   "    c += texture2D(uFPTexture0, vTexCoord6.xy).rgb * uFPCustom0.w;\n"
                                   "    gl_FragColor = vec4(c, uFPCustom1.w);\n"
                                   "}\n";

// Copies the colour and replaces the alpha by c0.w, so the caller controls how strongly the image
// is blended, whatever alpha the source texture stores.
const char* const kFragmentGLSL12 = QOV_GLSL_FP_ONE_TEXTURE "uniform vec4 uFPCustom0;\n"
                                                            "void main()\n"
                                                            "{\n"
                                                            "    gl_FragColor = vec4(texture2D(uFPTexture0, vTexCoord0.xy).rgb, uFPCustom0.w);\n"
                                                            "}\n";

const char* const kFragmentGLSL14 =
    QOV_GLSL_FP_ONE_TEXTURE "uniform vec4 uFPCustom0;\n"
                            "uniform vec4 uFPCustom1;\n"
                            "void main()\n"
                            "{\n"
                            "    vec4 s = texture2D(uFPTexture0, vTexCoord0.xy);\n"
                            "    float l = dot(s.rgb, uFPCustom1.rgb);\n"
                            "    vec3 t = mix(vec3(l), s.rgb, uFPCustom1.w);\n"
                            "    gl_FragColor = vec4(t * step(vec3(uFPCustom0.x), t), uFPCustom0.w);\n"
                            "}\n";

// Adds unit 1 to unit 0 scaled by c0.rgb. Both samples use the same coordinate set, so the two
// images have to cover the same area in normalised coordinates, though their sizes may differ.
// Values of 0.5 and 0.25 with a scale of 1 give 0.75; sums above 1 are clamped when written to a
// fixed-point target.
const char* const kFragmentGLSL16 = "precision mediump float;\n"
                                    "uniform lowp sampler2D uFPTexture0;\n"
                                    "uniform lowp sampler2D uFPTexture1;\n"
                                    "uniform vec4 uFPCustom0;\n"
                                    "varying vec4 vTexCoord0;\n"
                                    "void main()\n"
                                    "{\n"
                                    "    vec3 a = texture2D(uFPTexture0, vTexCoord0.xy).rgb;\n"
                                    "    vec3 b = texture2D(uFPTexture1, vTexCoord0.xy).rgb;\n"
                                    "    gl_FragColor = vec4(uFPCustom0.rgb * a + b, uFPCustom0.w);\n"
                                    "}\n";

// Distortion: the coordinates move by a sine/cosine pattern (tiling c0.xy,
// phase c0.z) weighted by an edge fade, by the amount c0.w.
const char* const kFragmentGLSL28 =
    QOV_GLSL_FP_ONE_TEXTURE "uniform vec4 uFPCustom0;\n"
                            "void main()\n"
                            "{\n"
                            "    vec2 t = vTexCoord0.xy;\n"
                            "    vec2 p = t * uFPCustom0.xy + uFPCustom0.zz;\n"
                            "    vec2 w = vec2(cos(p.x) + sin(p.y), sin(p.x) + cos(p.y));\n"
                            "    vec2 edge = vec2(1.0) - clamp(abs(2.0 * t - 1.0), 0.0, 1.0);\n"
                            "    gl_FragColor = texture2D(uFPTexture0, t + w * edge * uFPCustom0.w);\n"
                            "}\n";

// Texel times vertex colour, doubled, so a vertex colour of 0.5 is neutral and brighter colours
// lighten the texture: 0.6 x 2 x 0.5 stays 0.6, while a colour of 0.75 gives 0.9. Alpha is left
// out of the doubling, so there the neutral value is 1.
const char* const kFragmentGLSL49 = QOV_GLSL_FP_ONE_TEXTURE "varying vec4 vColor;\n"
                                                            "void main()\n"
                                                            "{\n"
                                                            "    vec4 s = texture2D(uFPTexture0, vTexCoord0.xy);\n"
                                                            "    gl_FragColor = vec4(2.0 * s.rgb, s.a) * vColor;\n"
                                                            "}\n";

// The interpolated vertex colour alone. No sampler is declared, so nothing has to be bound to a
// texture unit for this draw.
const char* const kFragmentGLSL51 = "precision mediump float;\n"
                                    "varying vec4 vColor;\n"
                                    "void main()\n"
                                    "{\n"
                                    "    gl_FragColor = vColor;\n"
                                    "}\n";

// The untextured counterpart of program 49: red, green and blue are doubled and alpha is not, so
// the same vertex colours keep the same brightness scale whether or not a draw has a texture.
const char* const kFragmentGLSL52 = "precision mediump float;\n"
                                    "varying vec4 vColor;\n"
                                    "void main()\n"
                                    "{\n"
                                    "    gl_FragColor = vColor * vec4(2.0, 2.0, 2.0, 1.0);\n"
                                    "}\n";

// Constant opaque black. It reads no varying, uniform or texture, which makes it a fit for the
// position-only vertex program 6, for draws where the depth or the covered area counts and not the
// colour.
const char* const kFragmentGLSL53 = "precision mediump float;\n"
                                    "void main()\n"
                                    "{\n"
                                    "    gl_FragColor = vec4(0.0, 0.0, 0.0, 1.0);\n"
                                    "}\n";

// Grass blades: texel x vertex colour (not doubled), alpha-tested against
// the reference in x of the alpha parameters (at or below is discarded).
const char* const kFragmentGLSL55 = QOV_GLSL_FP_ONE_TEXTURE "varying vec4 vColor;\n"
                                                            "uniform vec4 uFPAlphaParams;\n"
                                                            "void main()\n"
                                                            "{\n"
                                                            "    vec4 c = texture2D(uFPTexture0, vTexCoord0.xy) * vColor;\n"
                                                            "    if (c.a <= uFPAlphaParams.x)\n"
                                                            "        discard;\n"
                                                            "    gl_FragColor = c;\n"
                                                            "}\n";

// --- ARB texts ------------------------------------------------------------------

#define QOV_ARB_VP_HEADER                                                                                              \
    "!!ARBvp1.0\n"                                                                                                     \
    "ATTRIB aPosition = vertex.position;\n"                                                                            \
    "PARAM uVPModelViewProjRow0 = state.matrix.mvp.row[0];\n"                                                          \
    "PARAM uVPModelViewProjRow1 = state.matrix.mvp.row[1];\n"                                                          \
    "PARAM uVPModelViewProjRow2 = state.matrix.mvp.row[2];\n"                                                          \
    "PARAM uVPModelViewProjRow3 = state.matrix.mvp.row[3];\n"

// Transforms the position into the temporary named by r, which the program has to declare before
// the macro. The argument is a quoted string because it is joined into the text. The result goes
// to a temporary and not straight to result.position because ARB result registers can't be read
// back, and the ocean program still needs the w component for its fog distance. The caller has to
// copy the temporary to result.position itself.
#define QOV_ARB_VP_POSITION(r)                                                                                         \
    "DP4 " r ".x, uVPModelViewProjRow0, aPosition;\n"                                                                  \
    "DP4 " r ".y, uVPModelViewProjRow1, aPosition;\n"                                                                  \
    "DP4 " r ".z, uVPModelViewProjRow2, aPosition;\n"                                                                  \
    "DP4 " r ".w, uVPModelViewProjRow3, aPosition;\n"

// Grass: wind sway by truncated sine and cosine series of the wrapped phase;
// vertices with v = 0 stay in place. The wind (phase, amplitude) and the two
// series are locals 0 to 2; the GLSL text above takes them as custom
// constants, which the device uploads.
const char* const kVertexARB0 = QOV_ARB_VP_HEADER
    "ATTRIB aColor = vertex.color;\n"
    "ATTRIB aTexCoord0 = vertex.texcoord[0];\n"
    "PARAM vWind = program.local[0];\n"
    "PARAM vSin = program.local[1];\n"
    "PARAM vCos = program.local[2];\n"
    "PARAM vWrap = { 0.159154, 0.5, 6.283184, 3.141592 };\n"
    "TEMP rPhase;\n"
    "TEMP rP2;\n"
    "TEMP rSin;\n"
    "TEMP rCos;\n"
    "TEMP rPos;\n"
    "TEMP rTmp0;\n"
    "ADD rPhase, aPosition, vWind.x;\n"
    "MAD rPhase, rPhase, vWrap.x, vWrap.y;\n"
    "FRC rPhase, rPhase;\n"
    "MAD rPhase, rPhase, vWrap.z, -vWrap.w;\n"
    "MUL rP2, rPhase, rPhase;\n"
    "MUL rSin, rP2, rPhase;\n"
    "MAD rTmp0, rSin, vSin.y, rPhase;\n"
    "MUL rSin, rSin, rP2;\n"
    "MAD rTmp0, rSin, vSin.z, rTmp0;\n"
    "MUL rSin, rSin, rP2;\n"
    "MAD rSin, rSin, vSin.w, rTmp0;\n"
    "MAD rCos, rP2, vCos.x, vSin.x;\n"
    "MUL rTmp0, rP2, rP2;\n"
    "MAD rCos, rTmp0, vCos.y, rCos;\n"
    "MUL rTmp0, rTmp0, rP2;\n"
    "MAD rCos, rTmp0, vCos.z, rCos;\n"
    "MUL rTmp0, rTmp0, rP2;\n"
    "MAD rCos, rTmp0, vCos.w, rCos;\n"
    "MUL rTmp0.x, rCos.x, rSin.z;\n"
    "MUL rTmp0.x, rTmp0.x, aTexCoord0.x;\n"
    "SUB rTmp0.y, vSin.x, aTexCoord0.x;\n"
    "MUL rTmp0.z, rSin.x, rCos.z;\n"
    "MAD rTmp0.x, rTmp0.y, rTmp0.z, rTmp0.x;\n"
    "MUL rTmp0.x, rTmp0.x, aTexCoord0.y;\n"
    "MUL rTmp0.x, rTmp0.x, vWind.y;\n"
    "ADD rPos.xyz, aPosition, rTmp0.x;\n"
    "MOV rPos.w, aPosition.w;\n"
    "DP4 result.position.x, uVPModelViewProjRow0, rPos;\n"
    "DP4 result.position.y, uVPModelViewProjRow1, rPos;\n"
    "DP4 result.position.z, uVPModelViewProjRow2, rPos;\n"
    "DP4 rTmp0.w, uVPModelViewProjRow3, rPos;\n"
    "MOV result.position.w, rTmp0.w;\n"
    "MOV result.color, aColor;\n"
    "MOV result.texcoord[0], aTexCoord0;\n"
    "MOV result.fogcoord.x, rTmp0.w;\n"
    "END\n";

// ARB form of the 7-tap coordinates. An ARB swizzle has either one or four letters, so each
// two-letter argument is written twice: "xw" becomes xwxw, of which the .xy mask keeps the first
// two. The scale by uVPCustom1 comes before the offsets, so the offsets are in scaled units: with
// a scale of 640, t = 0.5 and an offset of 1, sets 2 and 4 land on 319 and 321. Only x and y of
// each set are written, which suffices for 2D and rectangle samples but not for projective ones.
#define QOV_ARB_VP_BLUR(o1, o2, o3)                                                                                    \
    QOV_ARB_VP_HEADER "ATTRIB aTexCoord0 = vertex.texcoord[0];\n"                                                      \
                      "PARAM uVPCustom0 = program.local[0];\n"                                                         \
                      "PARAM uVPCustom1 = program.local[1];\n"                                                         \
                      "OUTPUT vTexCoord0 = result.texcoord[0];\n"                                                      \
                      "OUTPUT vTexCoord1 = result.texcoord[1];\n"                                                      \
                      "OUTPUT vTexCoord2 = result.texcoord[2];\n"                                                      \
                      "OUTPUT vTexCoord3 = result.texcoord[3];\n"                                                      \
                      "OUTPUT vTexCoord4 = result.texcoord[4];\n"                                                      \
                      "OUTPUT vTexCoord5 = result.texcoord[5];\n"                                                      \
                      "OUTPUT vTexCoord6 = result.texcoord[6];\n"                                                      \
                      "TEMP rTmp0;\n"                                                                                  \
                      "TEMP rTmp1;\n" QOV_ARB_VP_POSITION("rTmp0") "MOV result.position, rTmp0;\n"                     \
                      "MUL rTmp1, aTexCoord0, uVPCustom1;\n"                                                           \
                      "SUB vTexCoord0.xy, rTmp1, uVPCustom0." o3 o3 ";\n"                                              \
                      "SUB vTexCoord1.xy, rTmp1, uVPCustom0." o2 o2 ";\n"                                              \
                      "SUB vTexCoord2.xy, rTmp1, uVPCustom0." o1 o1 ";\n"                                              \
                      "MOV vTexCoord3.xy, rTmp1;\n"                                                                    \
                      "ADD vTexCoord4.xy, rTmp1, uVPCustom0." o1 o1 ";\n"                                              \
                      "ADD vTexCoord5.xy, rTmp1, uVPCustom0." o2 o2 ";\n"                                              \
                      "ADD vTexCoord6.xy, rTmp1, uVPCustom0." o3 o3 ";\n"                                              \
                      "END\n"

// Horizontal pass, with the same argument letters as the GLSL program of this number. uVPCustom0
// and uVPCustom1 are locals 0 and 1, so one set of constants serves both forms.
const char* const kVertexARB1 = QOV_ARB_VP_BLUR("xw", "yw", "zw");
// Vertical pass. Keep its letters in step with the GLSL program 2, since both have to read the
// distances from the same components of uVPCustom0.
const char* const kVertexARB2 = QOV_ARB_VP_BLUR("wx", "wy", "wz");

// Ocean: normal, world position, projective reflection and refraction
// coordinates, normal-map and foam coordinates, fog distance and a foam
// weight from the vertex height.
const char* const kVertexARB3 = QOV_ARB_VP_HEADER
    "ATTRIB aNormal = vertex.normal;\n"
    "PARAM uVPCustom0 = program.local[8];\n"
    "PARAM uVPCustom1 = program.local[9];\n"
    "PARAM uVPTexGen0Row0 = program.local[0];\n"
    "PARAM uVPTexGen0Row1 = program.local[1];\n"
    "PARAM uVPTexGen0Row2 = program.local[2];\n"
    "PARAM uVPTexGen0Row3 = program.local[3];\n"
    "PARAM uVPTexGen1Row0 = program.local[4];\n"
    "PARAM uVPTexGen1Row1 = program.local[5];\n"
    "PARAM uVPTexGen1Row2 = program.local[6];\n"
    "PARAM uVPTexGen1Row3 = program.local[7];\n"
    "PARAM uVPConstant0 = { 0.0, 1.0, 0.0, 0.0 };\n"
    "OUTPUT vNormal = result.texcoord[4];\n"
    "OUTPUT vPos = result.texcoord[5];\n"
    "OUTPUT vTexCoord0 = result.texcoord[0];\n"
    "OUTPUT vTexCoord1 = result.texcoord[1];\n"
    "OUTPUT vTexCoord2 = result.texcoord[2];\n"
    "OUTPUT vTexCoord3 = result.texcoord[3];\n"
    "OUTPUT vColor = result.color;\n"
    "OUTPUT vFogCoord = result.fogcoord;\n"
    "TEMP rTmp0;\n"
    "TEMP rTmp1;\n" QOV_ARB_VP_POSITION("rTmp0") "MOV result.position, rTmp0;\n"
    "MOV vFogCoord.x, rTmp0.w;\n"
    "MOV vNormal, aNormal;\n"
    "ADD rTmp1, aPosition, uVPCustom0;\n"
    "MOV rTmp1.w, aPosition.w;\n"
    "MOV vPos, rTmp1;\n"
    "DP4 vTexCoord0.x, aPosition, uVPTexGen0Row0;\n"
    "DP4 vTexCoord0.y, aPosition, uVPTexGen0Row1;\n"
    "DP4 vTexCoord0.z, aPosition, uVPTexGen0Row2;\n"
    "DP4 vTexCoord0.w, aPosition, uVPTexGen0Row3;\n"
    "DP4 vTexCoord1.x, aPosition, uVPTexGen1Row0;\n"
    "DP4 vTexCoord1.y, aPosition, uVPTexGen1Row1;\n"
    "DP4 vTexCoord1.z, aPosition, uVPTexGen1Row2;\n"
    "DP4 vTexCoord1.w, aPosition, uVPTexGen1Row3;\n"
    "MUL vTexCoord2, rTmp1.xzyw, uVPCustom1.x;\n"
    "MUL vTexCoord3, rTmp1.xzyw, uVPCustom1.y;\n"
    "MAX rTmp1.x, aPosition.y, uVPConstant0.x;\n"
    "MUL rTmp1.x, rTmp1.x, uVPCustom0.w;\n"
    "MUL rTmp1.x, rTmp1.x, rTmp1.x;\n"
    "MOV vColor, rTmp1.x;\n"
    "END\n";

// ARB form of the pass-through program, again copying all four components of both attributes. It
// writes no fog coordinate, unlike the grass and ocean programs, so a fragment program that uses
// fog can't take its distance from here.
const char* const kVertexARB4 = QOV_ARB_VP_HEADER "ATTRIB aColor = vertex.color;\n"
                                                  "ATTRIB aTexCoord0 = vertex.texcoord[0];\n"
                                                  "OUTPUT vTexCoord0 = result.texcoord[0];\n"
                                                  "OUTPUT vColor = result.color;\n"
                                                  "TEMP rTmp0;\n" QOV_ARB_VP_POSITION("rTmp0")
                                                  "MOV result.position, rTmp0;\n"
                                                  "MOV vTexCoord0, aTexCoord0;\n"
                                                  "MOV vColor, aColor;\n"
                                                  "END\n";

// ARB form of the scale and shift program. The full copy of aTexCoord0 has to come first and the
// masked MAD second: the MAD replaces only x and y, and in the other order the copy would wipe out
// the scaled values. The z and w of the vertex therefore survive here, where the GLSL text writes
// 0 and 1. The constant colour is read from the emission of the current material, so it follows
// the fixed-function state and needs no program constant.
const char* const kVertexARB5 = QOV_ARB_VP_HEADER "ATTRIB aTexCoord0 = vertex.texcoord[0];\n"
                                                  "PARAM uVPCustom0 = program.local[0];\n"
                                                  "PARAM uVPCustom1 = program.local[1];\n"
                                                  "PARAM uVPEmissive = state.material.emission;\n"
                                                  "OUTPUT vTexCoord0 = result.texcoord[0];\n"
                                                  "OUTPUT vColor = result.color;\n"
                                                  "TEMP rTmp0;\n" QOV_ARB_VP_POSITION("rTmp0")
                                                  "MOV result.position, rTmp0;\n"
                                                  "MOV vTexCoord0, aTexCoord0;\n"
                                                  "MAD vTexCoord0.xy, aTexCoord0, uVPCustom1, uVPCustom0;\n"
                                                  "MOV vColor, uVPEmissive;\n"
                                                  "END\n";

// ARB form of the position-only program. Neither a colour nor a coordinate set is written, so a
// fragment program used with it must not read any.
const char* const kVertexARB6 = QOV_ARB_VP_HEADER "TEMP rTmp0;\n" QOV_ARB_VP_POSITION("rTmp0")
                                                  "MOV result.position, rTmp0;\n"
                                                  "END\n";

// The version mark has to be the very first characters of the text, and options have to come
// before any declaration or instruction. A program that needs a further option, as the shadow and
// ocean ones do, must therefore add it directly after this macro. The precision hint lets the
// driver trade accuracy for speed in the whole program.
#define QOV_ARB_FP_HEADER                                                                                              \
    "!!ARBfp1.0\n"                                                                                                     \
    "OPTION ARB_precision_hint_fastest;\n"

// DP3 copies its scalar result to the components in the write mask, so one instruction makes the
// grey on red, green and blue. Using rTmp0 as both source and target is fine because operands are
// read before the result is written. The mask leaves alpha alone, and the following MOV fills it
// from uFPCustom0.w, which DP3 does not use.
const char* const kFragmentARB0 = QOV_ARB_FP_HEADER "PARAM uFPCustom0 = program.local[0];\n"
                                                    "TEMP rTmp0;\n"
                                                    "TEX rTmp0, fragment.texcoord[0], texture[0], 2D;\n"
                                                    "DP3 rTmp0.rgb, rTmp0, uFPCustom0;\n"
                                                    "MOV rTmp0.a, uFPCustom0.w;\n"
                                                    "MOV result.color, rTmp0;\n"
                                                    "END\n";

// The grey has to be formed before the tint: multiplying first would weigh the tint's channels as
// well and lose its hue. The fourth component of the weights has no influence, since DP3 reads
// only three.
const char* const kFragmentARB2 = QOV_ARB_FP_HEADER "PARAM uFPCustom0 = program.local[0];\n"
                                                    "PARAM uFPConstant0 = { 0.299, 0.587, 0.114, 0.0 };\n"
                                                    "TEMP rTmp0;\n"
                                                    "TEX rTmp0, fragment.texcoord[0], texture[0], 2D;\n"
                                                    "DP3 rTmp0.rgb, rTmp0, uFPConstant0;\n"
                                                    "MUL rTmp0.rgb, rTmp0, uFPCustom0;\n"
                                                    "MOV rTmp0.a, uFPCustom0.w;\n"
                                                    "MOV result.color, rTmp0;\n"
                                                    "END\n";

// The difference from the pivot goes to a second temporary because the MAD still needs the
// unchanged texel as its addend. Only the colour is masked in; alpha is then set from the constant
// 1, as in the GLSL text.
const char* const kFragmentARB4 = QOV_ARB_FP_HEADER "PARAM uFPCustom0 = program.local[0];\n"
                                                    "PARAM uFPCustom1 = program.local[1];\n"
                                                    "PARAM uFPConstant0 = { 1.0, 1.0, 1.0, 1.0 };\n"
                                                    "TEMP rTmp0;\n"
                                                    "TEMP rTmp1;\n"
                                                    "TEX rTmp0, fragment.texcoord[0], texture[0], 2D;\n"
                                                    "SUB rTmp1, rTmp0, uFPCustom0;\n"
                                                    "MAD rTmp0.rgb, rTmp1, uFPCustom1, rTmp0;\n"
                                                    "MOV rTmp0.a, uFPConstant0.w;\n"
                                                    "MOV result.color, rTmp0;\n"
                                                    "END\n";

// rTmp1 holds the current sample and rTmp0 the running sum. The first tap uses MUL and not MAD
// because a temporary has no defined start value. The sum also gathers alpha, which is discarded
// at the end in favour of uFPCustom1.w. Each sample stands on a line of its own in the exact form
// that RectangleVariant recognises, so program 7 is made from this text by changing just those
// lines.
const char* const kFragmentARB6 = QOV_ARB_FP_HEADER "PARAM uFPCustom0 = program.local[0];\n"
                                                    "PARAM uFPCustom1 = program.local[1];\n"
                                                    "TEMP rTmp0;\n"
                                                    "TEMP rTmp1;\n"
                                                    "TEX rTmp1, fragment.texcoord[0], texture[0], 2D;\n"
                                                    "MUL rTmp0, rTmp1, uFPCustom0.w;\n"
                                                    "TEX rTmp1, fragment.texcoord[1], texture[0], 2D;\n"
                                                    "MAD rTmp0, rTmp1, uFPCustom0.z, rTmp0;\n"
                                                    "TEX rTmp1, fragment.texcoord[2], texture[0], 2D;\n"
                                                    "MAD rTmp0, rTmp1, uFPCustom0.y, rTmp0;\n"
                                                    "TEX rTmp1, fragment.texcoord[3], texture[0], 2D;\n"
                                                    "MAD rTmp0, rTmp1, uFPCustom0.x, rTmp0;\n"
                                                    "TEX rTmp1, fragment.texcoord[4], texture[0], 2D;\n"
                                                    "MAD rTmp0, rTmp1, uFPCustom0.y, rTmp0;\n"
                                                    "TEX rTmp1, fragment.texcoord[5], texture[0], 2D;\n"
                                                    "MAD rTmp0, rTmp1, uFPCustom0.z, rTmp0;\n"
                                                    "TEX rTmp1, fragment.texcoord[6], texture[0], 2D;\n"
                                                    "MAD rTmp0, rTmp1, uFPCustom0.w, rTmp0;\n"
                                                    "MOV rTmp0.a, uFPCustom1.w;\n"
                                                    "MOV result.color, rTmp0;\n"
                                                    "END\n";

// Three-tap threshold (8 horizontal, 10 vertical): its parameters are
// locals 0 to 2 under names of their own. The taps' sum is weighed by the
// same third on red, green and blue; at or above the threshold the colour is
// 1 - 1 and the alpha the weight, below it 1 and 0.
#define QOV_ARB_FP_THRESHOLD(offset)                                                                                   \
    QOV_ARB_FP_HEADER "PARAM vTapWeights = program.local[0];\n"                                                        \
                      "PARAM vTapOffsets = program.local[1];\n"                                                        \
                      "PARAM vThreshold = program.local[2];\n"                                                         \
                      "PARAM vThird = { 0.333333, 0.333333, 0.333333, 1.0 };\n"                                        \
                      "TEMP rTmp0;\n"                                                                                  \
                      "TEMP rTmp1;\n"                                                                                  \
                      "TEMP rUV;\n"                                                                                    \
                      "ADD rUV, fragment.texcoord[0], vTapOffsets." offset ";\n"                                       \
                      "TEX rTmp1, rUV, texture[0], 2D;\n"                                                              \
                      "MUL rTmp0, rTmp1, vTapWeights.x;\n"                                                             \
                      "TEX rTmp1, fragment.texcoord[0], texture[1], 2D;\n"                                             \
                      "MAD rTmp0, rTmp1, vTapWeights.y, rTmp0;\n"                                                      \
                      "SUB rUV, fragment.texcoord[0], vTapOffsets." offset ";\n"                                       \
                      "TEX rTmp1, rUV, texture[2], 2D;\n"                                                              \
                      "MAD rTmp0, rTmp1, vTapWeights.x, rTmp0;\n"                                                      \
                      "DP3 rTmp0.x, rTmp0, vThird;\n"                                                                  \
                      "SGE rTmp1.x, rTmp0.x, vThreshold.x;\n"                                                          \
                      "SUB rTmp0.rgb, vThird.wwww, rTmp1.xxxx;\n"                                                      \
                      "MUL rTmp0.a, rTmp1.x, vThreshold.y;\n"                                                          \
                      "MOV result.color, rTmp0;\n"                                                                     \
                      "END\n"

const char* const kFragmentARB8 = QOV_ARB_FP_THRESHOLD("xyzz");
// The same test with the first two offset letters exchanged, so vTapOffsets.x now moves along v.
// The caller can keep its offsets and switch direction by the program number. The repeated z only
// fills the four-letter swizzle; a 2D sample does not look at it.
const char* const kFragmentARB10 = QOV_ARB_FP_THRESHOLD("yxzz");

// The sample writes all four components, so the alpha has to be overwritten after it and not
// before. This is the base text of the rectangle program 13.
const char* const kFragmentARB12 = QOV_ARB_FP_HEADER "PARAM uFPCustom0 = program.local[0];\n"
                                                     "TEMP rTmp0;\n"
                                                     "TEX rTmp0, fragment.texcoord[0], texture[0], 2D;\n"
                                                     "MOV rTmp0.a, uFPCustom0.w;\n"
                                                     "MOV result.color, rTmp0;\n"
                                                     "END\n";

// LRP takes the weight first, then the value for weight 1, then the value for weight 0, the
// reverse of the last two arguments of GLSL's mix. So uFPCustom1.w = 1 returns the texel and 0 the
// grey held in rTmp1. SGE compares each component and yields 1 on equality, which matches step in
// the GLSL text; the product then zeroes the channels below uFPCustom0.x.
const char* const kFragmentARB14 = QOV_ARB_FP_HEADER "PARAM uFPCustom0 = program.local[0];\n"
                                                     "PARAM uFPCustom1 = program.local[1];\n"
                                                     "TEMP rTmp0;\n"
                                                     "TEMP rTmp1;\n"
                                                     "TEX rTmp0, fragment.texcoord[0], texture[0], 2D;\n"
                                                     "DP3 rTmp1, rTmp0, uFPCustom1;\n"
                                                     "LRP rTmp0, uFPCustom1.w, rTmp0, rTmp1;\n"
                                                     "SGE rTmp1, rTmp0, uFPCustom0.x;\n"
                                                     "MUL rTmp0.rgb, rTmp0, rTmp1;\n"
                                                     "MOV rTmp0.a, uFPCustom0.w;\n"
                                                     "MOV result.color, rTmp0;\n"
                                                     "END\n";

// Declares only uFPCustom0. The rectangle programs 17 to 19 are built from this text and bring in
// uFPCustom1 as their scale, so a new use of local 1 here would collide with the texture sizes
// those variants expect in it.
const char* const kFragmentARB16 = QOV_ARB_FP_HEADER "PARAM uFPCustom0 = program.local[0];\n"
                                                     "TEMP rTmp0;\n"
                                                     "TEMP rTmp1;\n"
                                                     "TEX rTmp0, fragment.texcoord[0], texture[0], 2D;\n"
                                                     "TEX rTmp1, fragment.texcoord[0], texture[1], 2D;\n"
                                                     "MAD rTmp0.rgb, uFPCustom0, rTmp0, rTmp1;\n"
                                                     "MOV rTmp0.a, uFPCustom0.w;\n"
                                                     "MOV result.color, rTmp0;\n"
                                                     "END\n";

// Depth blend: colour from unit 0, view depth z = c3.z / (d c3.y + c3.x) from
// the depth texture on unit 1.
const char* const kFragmentARB20 = QOV_ARB_FP_HEADER "PARAM uFPCustom0 = program.local[0];\n"
                                                     "PARAM uFPCustom1 = program.local[1];\n"
                                                     "PARAM uFPCustom3 = program.local[3];\n"
                                                     "TEMP rTmp0;\n"
                                                     "TEMP rTmp1;\n"
                                                     "TEX rTmp0, fragment.texcoord[0], texture[0], 2D;\n"
                                                     "TEX rTmp1, fragment.texcoord[0], texture[1], 2D;\n"
                                                     "MAD rTmp1.x, rTmp1.x, uFPCustom3.y, uFPCustom3.x;\n"
                                                     "RCP rTmp1.x, rTmp1.x;\n"
                                                     "MUL rTmp1.x, rTmp1.x, uFPCustom3.z;\n"
                                                     "MUL_SAT rTmp1.y, rTmp1.x, uFPCustom0.x;\n"
                                                     "SUB rTmp1.y, uFPCustom1.z, rTmp1.y;\n"
                                                     "SUB_SAT rTmp1.z, rTmp1.x, uFPCustom1.y;\n"
                                                     "MAD_SAT rTmp1.y, rTmp1.z, uFPCustom1.x, rTmp1.y;\n"
                                                     "MUL rTmp0.a, rTmp1.y, uFPCustom0.w;\n"
                                                     "MOV result.color, rTmp0;\n"
                                                     "END\n";

// Velocity blur and the unused ambient-occlusion slots: header-only texts.
const char* const kFragmentARBEmpty = QOV_ARB_FP_HEADER "END\n";

// One step along the velocity, sample added to the sum.
#define QOV_ARB_FP_VELOCITY_TAP                                                                                        \
    "ADD rUV, rUV, rPrev;\n"                                                                                         \
    "TEX rTmp0, rUV, texture[0], RECT;\n"                                                                            \
    "ADD rSum, rSum, rTmp0;\n"
#define QOV_ARB_FP_VELOCITY_TAPS                                                                                       \
    QOV_ARB_FP_VELOCITY_TAP QOV_ARB_FP_VELOCITY_TAP QOV_ARB_FP_VELOCITY_TAP QOV_ARB_FP_VELOCITY_TAP                   \
        QOV_ARB_FP_VELOCITY_TAP QOV_ARB_FP_VELOCITY_TAP QOV_ARB_FP_VELOCITY_TAP

// Velocity blur (rectangle textures, device limits): world position from
// depth by the inverse view-projection, previous screen position by the
// previous view-projection, eight samples along the screen velocity.
const char* const kFragmentARB27 = QOV_ARB_FP_HEADER
    "PARAM uFPCustom0 = program.local[0];\n"
    "PARAM uFPCustom1 = program.local[1];\n"
    "PARAM uFPCustom2 = program.local[2];\n"
    "PARAM uFPCustom3 = program.local[3];\n"
    "PARAM uFPCustom4 = program.local[4];\n"
    "PARAM uFPCustom5 = program.local[5];\n"
    "PARAM uFPCustom6 = program.local[6];\n"
    "PARAM uFPCustom7 = program.local[7];\n"
    "PARAM uFPCustom8 = program.local[8];\n"
    "PARAM uFPCustom9 = program.local[9];\n"
    "PARAM uFPConstant0 = { 2.0, 1.0, 0.125, 0.0 };\n"
    "TEMP rPos;\n"
    "TEMP rPrev;\n"
    "TEMP rUV;\n"
    "TEMP rSum;\n"
    "TEMP rTmp0;\n"
    "MUL rUV, fragment.texcoord[0], uFPCustom0;\n"
    "TEX rTmp0, rUV, texture[1], RECT;\n"
    "MAD rPos.xy, fragment.texcoord[0], uFPConstant0.x, -uFPConstant0.y;\n"
    "MAD rPos.z, rTmp0.x, uFPConstant0.x, -uFPConstant0.y;\n"
    "MOV rPos.w, uFPConstant0.y;\n"
    "DP4 rTmp0.x, rPos, uFPCustom6;\n"
    "DP4 rTmp0.y, rPos, uFPCustom7;\n"
    "DP4 rTmp0.z, rPos, uFPCustom8;\n"
    "DP4 rTmp0.w, rPos, uFPCustom9;\n"
    "RCP rTmp0.w, rTmp0.w;\n"
    "MUL rTmp0, rTmp0, rTmp0.w;\n"
    "DP4 rPrev.x, rTmp0, uFPCustom2;\n"
    "DP4 rPrev.y, rTmp0, uFPCustom3;\n"
    "DP4 rPrev.z, rTmp0, uFPCustom4;\n"
    "DP4 rPrev.w, rTmp0, uFPCustom5;\n"
    "RCP rPrev.w, rPrev.w;\n"
    "MUL rPrev, rPrev, rPrev.w;\n"
    "SUB rPrev, rPos, rPrev;\n"
    "MUL rPrev, rPrev, uFPConstant0.z;\n"
    "MUL rPrev, rPrev, uFPCustom1;\n"
    "TEX rSum, rUV, texture[0], RECT;\n"
    QOV_ARB_FP_VELOCITY_TAPS
    "MUL result.color, rSum, uFPConstant0.z;\n"
    "END\n";

// Distortion, as the GLSL text above: p = t c0.xy + c0.z, the offset
// w = (cos p.x + sin p.y, sin p.x + cos p.y) times the edge fade
// 1 - saturate(|2 t - 1|) per axis and the amount c0.w (the translator drops
// SIN and COS).
const char* const kFragmentARB28 = QOV_ARB_FP_HEADER "PARAM uFPCustom0 = program.local[0];\n"
                                                     "PARAM uFPConstant0 = { 1.0, 0.5, 2.0, 0.0 };\n"
                                                     "TEMP rUV;\n"
                                                     "TEMP rTmp0;\n"
                                                     "TEMP rTmp1;\n"
                                                     "MAD rTmp0, fragment.texcoord[0], uFPCustom0, uFPCustom0.z;\n"
                                                     "COS rTmp1.x, rTmp0.x;\n"
                                                     "SIN rTmp1.y, rTmp0.x;\n"
                                                     "SIN rTmp1.z, rTmp0.y;\n"
                                                     "COS rTmp1.w, rTmp0.y;\n"
                                                     "ADD rTmp1.xy, rTmp1, rTmp1.zwzw;\n"
                                                     "SUB rTmp0, fragment.texcoord[0], uFPConstant0.y;\n"
                                                     "ABS rTmp0, rTmp0;\n"
                                                     "MAD_SAT rTmp0, rTmp0, -uFPConstant0.z, uFPConstant0.x;\n"
                                                     "MUL rTmp1.xy, rTmp1, rTmp0;\n"
                                                     "MOV rUV, fragment.texcoord[0];\n"
                                                     "MAD rUV.xy, rTmp1, uFPCustom0.w, rUV;\n"
                                                     "TEX result.color, rUV, texture[0], 2D;\n"
                                                     "END\n";

// Shadow receivers. Texture coordinate set k holds the receiver's position
// projected by split k's light-space matrix and unit k that split's map; a
// split shadows the fragment when the depth its map stores is less than the
// fragment's own projected depth. The output is the shadow colour c0 faded
// towards 1: 1 - saturate((eye depth - fade distance) x inverse span).
#define QOV_ARB_FP_SHADOW_HEAD                                                                                         \
    QOV_ARB_FP_HEADER "OPTION ARB_fog_exp;\n"                                                                          \
                      "PARAM uFPCustom0 = program.local[0];\n"                                                         \
                      "PARAM uFPCustom1 = program.local[1];\n"                                                         \
                      "PARAM uFPCustom2 = program.local[2];\n"                                                         \
                      "PARAM uFPConstant0 = { 1.0, 0.001, 0.0, 0.5 };\n"                                               \
                      "ATTRIB vPos = fragment.texcoord[5];\n"                                                          \
                      "TEMP rTmp0;\n"                                                                                  \
                      "TEMP rTmp1;\n"                                                                                  \
                      "TEMP rFade;\n"                                                                                  \
                      "TEMP rUV;\n"

// One map: the coordinate divided by its w; discarded unless shadowed.
#define QOV_ARB_FP_SHADOW_ONE                                                                                          \
    "RCP rTmp1.w, fragment.texcoord[0].w;\n"                                                                           \
    "MUL rUV, fragment.texcoord[0], rTmp1.w;\n"                                                                        \
    "TEX rTmp0, rUV, texture[0], 2D;\n"                                                                                \
    "SLT rTmp1.x, rTmp0.x, rUV.z;\n"                                                                                   \
    "SUB rTmp1.x, rTmp1.x, uFPConstant0.w;\n"                                                                          \
    "KIL rTmp1.x;\n"

// The fade of the one-map programs (c1) and of the cascades (c2).
#define QOV_ARB_FP_SHADOW_FADE(c)                                                                                      \
    "ADD rFade.x, -vPos.z, -" c ".x;\n"                                                                                \
    "MUL_SAT rFade.x, rFade.x, " c ".y;\n"                                                                             \
    "SUB rFade.x, uFPConstant0.x, rFade.x;\n"

// A local light (c2: position, range): nothing behind it (w below 0.001),
// and the fade times saturate(1 - (distance / range)^2).
#define QOV_ARB_FP_SHADOW_LOCAL                                                                                        \
    "SUB rTmp1.x, fragment.texcoord[0].w, uFPConstant0.y;\n"                                                           \
    "KIL rTmp1.x;\n"                                                                                                   \
    "SUB rTmp1.xyz, vPos, uFPCustom2;\n"                                                                               \
    "DP3 rTmp1.x, rTmp1, rTmp1;\n"                                                                                     \
    "RSQ rTmp1.x, rTmp1.x;\n"                                                                                          \
    "RCP rTmp1.x, rTmp1.x;\n"                                                                                          \
    "RCP rTmp1.y, uFPCustom2.w;\n"                                                                                     \
    "MUL rTmp1.x, rTmp1.x, rTmp1.y;\n"                                                                                 \
    "MUL rTmp1.x, rTmp1.x, rTmp1.x;\n"                                                                                 \
    "SUB_SAT rTmp1.x, uFPConstant0.x, rTmp1.x;\n"                                                                      \
    "MUL rFade.x, rFade.x, rTmp1.x;\n"

// Normal attenuation: the light direction follows the other constants, at
// the local the device gives it.
#define QOV_ARB_FP_SHADOW_NORMAL(local)                                                                                \
    "PARAM uFPLight0Dir = program.local[" local "];\n"                                                                 \
    "ATTRIB vNormal = fragment.texcoord[4];\n"                                                                         \
    "TEMP rN;\n"                                                                                                       \
    "MOV rN, vNormal;\n"                                                                                               \
    "NRM rN.xyz, rN;\n"                                                                                                \
    "DP3_SAT rTmp1.x, rN, uFPLight0Dir;\n"                                                                             \
    "MUL rFade.x, rFade.x, rTmp1.x;\n"

#define QOV_ARB_FP_SHADOW_END                                                                                          \
    "LRP result.color, rFade.x, uFPCustom0, uFPConstant0.x;\n"                                                         \
    "END\n"

// Cascades: the split distances in c1 choose the split. rSel.k is 1 for the
// chosen split: the eye depth is below distance k and not below distance
// k - 1. Depths beyond the last split choose none (lit), except with two
// splits, where split 1 takes every depth from distance 0 on.
#define QOV_ARB_FP_CASCADE_SELECT(two)                                                                                 \
    "TEMP rSel;\n"                                                                                                     \
    "TEMP rCmp;\n"                                                                                                     \
    "SLT rSel, -vPos.z, uFPCustom1;\n"                                                                                 \
    "SUB rTmp1, uFPConstant0.x, rSel;\n"                                                                               \
    "MUL rSel.yzw, rSel, rTmp1.xxyz;\n" two "MOV rCmp, uFPConstant0.z;\n"
// Replaces the choice of split 1 by the complement of split 0's comparison, so it has no far
// limit. It has to run after the selection's MUL, which would otherwise overwrite it, and while
// rTmp1 still holds the complements. With distance 0 at 10, a depth of 25 gives rTmp1.x = 1 and so
// selects split 1 whatever distance 1 says. The z and w of rSel may hold anything useful to other
// counts, since the matching parts of rCmp stay 0.
#define QOV_ARB_FP_CASCADE_TWO "MOV rSel.y, rTmp1.x;\n"

// Split k's test into component c of rCmp.
#define QOV_ARB_FP_CASCADE_TEST(k, c)                                                                                  \
    "TEX rTmp0, fragment.texcoord[" k "], texture[" k "], 2D;\n"                                                       \
    "SLT rCmp." c ", rTmp0.x, fragment.texcoord[" k "].z;\n"
// The split tests, each list built on the shorter one. Every listed map is sampled for every
// fragment, and the selection is applied afterwards by a dot product instead of a branch. Unlike
// the one-map programs, the coordinates are not divided by w, so the split matrices have to yield
// w = 1, as an orthographic projection does.
#define QOV_ARB_FP_CASCADE_TESTS2 QOV_ARB_FP_CASCADE_TEST("0", "x") QOV_ARB_FP_CASCADE_TEST("1", "y")
// Leaves rCmp.w at the 0 that the selection gave it, so a depth that falls into split 3's range
// finds no shadow here and the fragment is discarded.
#define QOV_ARB_FP_CASCADE_TESTS3 QOV_ARB_FP_CASCADE_TESTS2 QOV_ARB_FP_CASCADE_TEST("2", "z")
// Uses all four components of rCmp and texture units 0 to 3, together with coordinate sets 0 to 3.
// Sets 4 and 5 are already taken by the normal and the position, so a fifth split would not fit
// this layout.
#define QOV_ARB_FP_CASCADE_TESTS4 QOV_ARB_FP_CASCADE_TESTS3 QOV_ARB_FP_CASCADE_TEST("3", "w")

// Only the chosen split's test counts; discarded unless it shadows.
#define QOV_ARB_FP_CASCADE_KILL                                                                                        \
    "DP4 rTmp1.x, rCmp, rSel;\n"                                                                                       \
    "SUB rTmp1.x, rTmp1.x, uFPConstant0.w;\n"                                                                          \
    "KIL rTmp1.x;\n"

// Filtered cascades: each split is tested at its coordinate plus and minus
// c4, c5 (and c6, c7) times the offset c3.x; the shadowed fraction of the
// chosen split scales the fade, and nothing is discarded.
#define QOV_ARB_FP_PCF_HEAD(offsets)                                                                                   \
    "PARAM uFPCustom3 = program.local[3];\n"                                                                           \
    "PARAM uFPCustom4 = program.local[4];\n"                                                                           \
    "PARAM uFPCustom5 = program.local[5];\n" offsets "TEMP rOff0;\n"                                                   \
    "TEMP rOff1;\n"                                                                                                    \
    "MUL rOff0, uFPCustom4, uFPCustom3.x;\n"                                                                           \
    "MUL rOff1, uFPCustom5, uFPCustom3.x;\n"
// Extra declarations for the eight-tap filter, handed to the filter head as its argument. The head
// inserts them after the declaration of uFPCustom3, which the two MUL lines need, because an ARB
// name has to be declared before it is used. ARB text allows declarations between instructions, so
// the head can go on with its own temporaries after these lines.
#define QOV_ARB_FP_PCF_OFFSETS8                                                                                        \
    "PARAM uFPCustom6 = program.local[6];\n"                                                                           \
    "PARAM uFPCustom7 = program.local[7];\n"                                                                           \
    "TEMP rOff2;\n"                                                                                                    \
    "TEMP rOff3;\n"                                                                                                    \
    "MUL rOff2, uFPCustom6, uFPCustom3.x;\n"                                                                           \
    "MUL rOff3, uFPCustom7, uFPCustom3.x;\n"

// One filter tap. Only the place of the lookup moves; the depth compared is the z of the unshifted
// coordinate, so anything in the offset's z has no effect on the test. The comparison gives 1 or
// 0, and adding it to component c of rCmp counts the shadowed taps. That count relies on the
// selection having cleared rCmp beforehand. The operation is passed in as text, ADD or SUB.
#define QOV_ARB_FP_PCF_TAP(k, c, op, o)                                                                                \
    op " rUV, fragment.texcoord[" k "], rOff" o ";\n"                                                                  \
    "TEX rTmp0, rUV, texture[" k "], 2D;\n"                                                                            \
    "SLT rTmp0.x, rTmp0.x, fragment.texcoord[" k "].z;\n"                                                              \
    "ADD rCmp." c ", rCmp, rTmp0.x;\n"
// Applies one offset in both directions, so the taps stay centred on the fragment and two taps
// cost only one offset constant.
#define QOV_ARB_FP_PCF_PAIR(k, c, o) QOV_ARB_FP_PCF_TAP(k, c, "ADD", o) QOV_ARB_FP_PCF_TAP(k, c, "SUB", o)
// Two offset pairs, four taps per split, which goes with the weight 0.25 in the program table.
#define QOV_ARB_FP_PCF_SPLIT4(k, c) QOV_ARB_FP_PCF_PAIR(k, c, "0") QOV_ARB_FP_PCF_PAIR(k, c, "1")
// Adds the pairs for rOff2 and rOff3, making eight taps with the weight 0.125. These registers
// exist only when the program also passes QOV_ARB_FP_PCF_OFFSETS8 to the filter head; without it
// the text names undeclared temporaries and does not load.
#define QOV_ARB_FP_PCF_SPLIT8(k, c)                                                                                    \
    QOV_ARB_FP_PCF_SPLIT4(k, c) QOV_ARB_FP_PCF_PAIR(k, c, "2") QOV_ARB_FP_PCF_PAIR(k, c, "3")
// Receives the name of a split macro and expands it for each of the four splits, keeping the
// pairing of unit k with component x, y, z or w that the selection uses. All splits are filtered
// whichever one is chosen, so the four-tap form makes 16 texture reads and the eight-tap form 32.
// That cost is why these programs are offered only within the device limits.
#define QOV_ARB_FP_PCF_TAPS(split)                                                                                     \
    split("0", "x") split("1", "y") split("2", "z") split("3", "w")

#define QOV_ARB_FP_PCF_END(weight)                                                                                     \
    "PARAM uFPConstant1 = { " weight ", " weight ", " weight ", " weight " };\n"                                       \
    "MUL rCmp, rCmp, uFPConstant1;\n"                                                                                  \
    "DP4 rTmp1.y, rCmp, rSel;\n" QOV_ARB_FP_SHADOW_FADE("uFPCustom2") "MUL rFade.x, rFade.x, rTmp1.y;\n"

// Assembles a one-map receiver up to, but not including, its closing lines, so each use has to add
// QOV_ARB_FP_SHADOW_END. The last argument is a slot for factors on the fade: the local light's
// range, the normal attenuation, or both in a row. They have to follow the fade macro because it
// sets rFade.x instead of multiplying it.
#define QOV_ARB_FP_ONE(normal) QOV_ARB_FP_SHADOW_HEAD QOV_ARB_FP_SHADOW_ONE QOV_ARB_FP_SHADOW_FADE("uFPCustom1") normal
// Assembles an unfiltered cascade receiver, closing lines included. The order is fixed by the
// registers: the selection creates and clears rCmp, the tests fill it, and the kill combines it
// with rSel. The fade reads c2 here because c1 holds the split distances. Since unshadowed
// fragments are discarded by then, the fade applies at full strength to what is left.
#define QOV_ARB_FP_CASCADES(two, tests, normal)                                                                        \
    QOV_ARB_FP_SHADOW_HEAD QOV_ARB_FP_CASCADE_SELECT(two) tests QOV_ARB_FP_CASCADE_KILL                                \
        QOV_ARB_FP_SHADOW_FADE("uFPCustom2") normal QOV_ARB_FP_SHADOW_END
// Assembles a filtered receiver for four splits. The offsets argument and the split macro have to
// agree: the eight-tap split needs the extra offsets, and the weight has to match its tap count.
// The constants run on from the cascade ones, c1 the distances, c2 the fade, c3.x the filter
// radius and c4 upwards the directions, which is why the light direction moves to local 6 or 8 in
// the versions with normal attenuation.
#define QOV_ARB_FP_FILTERED(offsets, split, weight, normal)                                                            \
    QOV_ARB_FP_SHADOW_HEAD QOV_ARB_FP_CASCADE_SELECT("") QOV_ARB_FP_PCF_HEAD(offsets) QOV_ARB_FP_PCF_TAPS(split)      \
        QOV_ARB_FP_PCF_END(weight) normal QOV_ARB_FP_SHADOW_END

// The seven receivers (30 to 36), then the same with normal attenuation (37
// to 43); the light direction's local follows the constants each one takes.
const char* const kFragmentARBShadow[14] = {
    QOV_ARB_FP_ONE("") QOV_ARB_FP_SHADOW_END,
    QOV_ARB_FP_ONE(QOV_ARB_FP_SHADOW_LOCAL) QOV_ARB_FP_SHADOW_END,
    QOV_ARB_FP_CASCADES(QOV_ARB_FP_CASCADE_TWO, QOV_ARB_FP_CASCADE_TESTS2, ""),
    QOV_ARB_FP_CASCADES("", QOV_ARB_FP_CASCADE_TESTS3, ""),
    QOV_ARB_FP_CASCADES("", QOV_ARB_FP_CASCADE_TESTS4, ""),
    QOV_ARB_FP_FILTERED("", QOV_ARB_FP_PCF_SPLIT4, "0.25", ""),
    QOV_ARB_FP_FILTERED(QOV_ARB_FP_PCF_OFFSETS8, QOV_ARB_FP_PCF_SPLIT8, "0.125", ""),
    QOV_ARB_FP_ONE(QOV_ARB_FP_SHADOW_NORMAL("2")) QOV_ARB_FP_SHADOW_END,
    QOV_ARB_FP_ONE(QOV_ARB_FP_SHADOW_LOCAL QOV_ARB_FP_SHADOW_NORMAL("3")) QOV_ARB_FP_SHADOW_END,
    QOV_ARB_FP_CASCADES(QOV_ARB_FP_CASCADE_TWO, QOV_ARB_FP_CASCADE_TESTS2, QOV_ARB_FP_SHADOW_NORMAL("3")),
    QOV_ARB_FP_CASCADES("", QOV_ARB_FP_CASCADE_TESTS3, QOV_ARB_FP_SHADOW_NORMAL("3")),
    QOV_ARB_FP_CASCADES("", QOV_ARB_FP_CASCADE_TESTS4, QOV_ARB_FP_SHADOW_NORMAL("3")),
    QOV_ARB_FP_FILTERED("", QOV_ARB_FP_PCF_SPLIT4, "0.25", QOV_ARB_FP_SHADOW_NORMAL("6")),
    QOV_ARB_FP_FILTERED(QOV_ARB_FP_PCF_OFFSETS8, QOV_ARB_FP_PCF_SPLIT8, "0.125", QOV_ARB_FP_SHADOW_NORMAL("8"))};

// Screen-space ambient occlusion from a rectangle depth texture (45: 16
// samples, 47: 8), at fixed offsets.
#define QOV_ARB_FP_SSAO_TAP(offset)                                                                                    \
    "ADD rUV, rCenter, " offset ";\n"                                                                                  \
    "TEX rTmp0, rUV, texture[0], RECT;\n"                                                                              \
    "SLT rTmp0.x, rTmp0.x, rDepth.x;\n"                                                                                \
    "ADD rSum.x, rSum.x, rTmp0.x;\n"

// Counts the neighbours whose stored depth is less than the centre's and darkens by that share.
// uFPCustom0 turns the 0 to 1 coordinate into texels, so it has to hold the size of the depth
// texture. The swizzle yyyw starts the sum at 0 with an alpha of 1. The final MAD computes 1 -
// count x weight: 3 of 8 neighbours at 0.125 give 0.625. The comparison is strict, so neighbours
// of equal depth do not darken, and the weight has to be one over the number of taps.
#define QOV_ARB_FP_SSAO(taps, weight)                                                                                  \
    QOV_ARB_FP_HEADER "PARAM uFPCustom0 = program.local[0];\n"                                                         \
                      "PARAM uFPConstant0 = { 1.0, -1.0, 2.0, -2.0 };\n"                                               \
                      "PARAM uFPConstant1 = { " weight ", 0.0, 0.0, 1.0 };\n"                                          \
                      "TEMP rCenter;\n"                                                                                \
                      "TEMP rDepth;\n"                                                                                 \
                      "TEMP rUV;\n"                                                                                    \
                      "TEMP rSum;\n"                                                                                   \
                      "TEMP rTmp0;\n"                                                                                  \
                      "MUL rCenter, fragment.texcoord[0], uFPCustom0;\n"                                               \
                      "TEX rDepth, rCenter, texture[0], RECT;\n"                                                       \
                      "MOV rSum, uFPConstant1.yyyw;\n" taps "MAD rSum.x, -rSum.x, uFPConstant1.x, uFPConstant1.w;\n"      \
                      "MOV result.color, rSum.xxxw;\n"                                                                 \
                      "END\n"

// The eight diagonal neighbours, four at one texel and four at two. The constant is (1, -1, 2,
// -2), so the first two letters spell the offset: xy is (1, -1) and wz is (-2, 2). The trailing ww
// only completes the four-letter swizzle, since a rectangle sample uses two coordinates.
#define QOV_ARB_FP_SSAO8                                                                                               \
    QOV_ARB_FP_SSAO_TAP("uFPConstant0.xxww") QOV_ARB_FP_SSAO_TAP("uFPConstant0.yyww")                                  \
        QOV_ARB_FP_SSAO_TAP("uFPConstant0.xyww") QOV_ARB_FP_SSAO_TAP("uFPConstant0.yxww")                              \
            QOV_ARB_FP_SSAO_TAP("uFPConstant0.zzww") QOV_ARB_FP_SSAO_TAP("uFPConstant0.wwww")                          \
                QOV_ARB_FP_SSAO_TAP("uFPConstant0.zwww") QOV_ARB_FP_SSAO_TAP("uFPConstant0.wzww")
// Adds the eight offsets that go one texel along one axis and two along the other, such as xz for
// (1, 2) and zy for (2, -1). None repeats an offset of the shorter list, and each has its opposite
// in the set, so the pattern stays balanced around the centre.
#define QOV_ARB_FP_SSAO16                                                                                              \
    QOV_ARB_FP_SSAO8 QOV_ARB_FP_SSAO_TAP("uFPConstant0.xzww") QOV_ARB_FP_SSAO_TAP("uFPConstant0.zxww")                 \
        QOV_ARB_FP_SSAO_TAP("uFPConstant0.ywww") QOV_ARB_FP_SSAO_TAP("uFPConstant0.wyww")                              \
            QOV_ARB_FP_SSAO_TAP("uFPConstant0.xwww") QOV_ARB_FP_SSAO_TAP("uFPConstant0.wxww")                          \
                QOV_ARB_FP_SSAO_TAP("uFPConstant0.yzww") QOV_ARB_FP_SSAO_TAP("uFPConstant0.zyww")

// 16 taps at 0.0625 add up to 1, so a texel with all its neighbours nearer comes out black and one
// with none nearer comes out white.
const char* const kFragmentARB45 = QOV_ARB_FP_SSAO(QOV_ARB_FP_SSAO16, "0.0625");
// Half the samples at twice the weight, so the output covers the same 0 to 1 range as program 45
// but in coarser steps of an eighth.
const char* const kFragmentARB47 = QOV_ARB_FP_SSAO(QOV_ARB_FP_SSAO8, "0.125");

// Ocean: flattened normal from the normal map, projective reflection and
// refraction offset by it, a Fresnel-like mix and foam.
const char* const kFragmentARB48 = QOV_ARB_FP_HEADER
    "OPTION ARB_fog_exp;\n"
    "PARAM uFPCustom0 = program.local[0];\n"
    "PARAM uFPCustom1 = program.local[1];\n"
    "PARAM uFPCustom2 = program.local[2];\n"
    "PARAM uFPCustom3 = program.local[3];\n"
    "PARAM uFPConstant0 = { 2.0, 1.0, 0.0003, 0.25 };\n"
    "PARAM uFPConstant1 = { 0.0, 1.0, 0.0, 0.0 };\n"
    "ATTRIB vNormal = fragment.texcoord[4];\n"
    "ATTRIB vPos = fragment.texcoord[5];\n"
    "ATTRIB vColor = fragment.color;\n"
    "TEMP rN;\n"
    "TEMP rV;\n"
    "TEMP rUV;\n"
    "TEMP rRefl;\n"
    "TEMP rRefr;\n"
    "TEMP rTmp0;\n"
    "TEMP rTmp1;\n"
    "TEX rTmp0, fragment.texcoord[2], texture[2], 2D;\n"
    "MAD rN, rTmp0.xzyw, uFPConstant0.x, -uFPConstant0.y;\n"
    "ADD rN, rN, vNormal;\n"
    "NRM rN.xyz, rN.xyz;\n"
    "SUB rV, uFPCustom0, vPos;\n"
    "DP3 rTmp1.w, rV, rV;\n"
    "RSQ rTmp1.w, rTmp1.w;\n"
    "MUL rV.xyz, rV, rTmp1.w;\n"
    "RCP rTmp1.z, rTmp1.w;\n"
    "MAD_SAT rTmp1.x, -rTmp1.z, uFPConstant0.z, uFPConstant0.y;\n"
    "MAX rTmp1.x, rTmp1.x, uFPConstant0.w;\n"
    "LRP rN, rTmp1.x, rN, uFPConstant1;\n"
    "NRM rN.xyz, rN.xyz;\n"
    // The noise moves u by the normal's x and v by its z, nothing else: the
    // normal's y (up, near 1 on calm water) and w would shift and scale
    // every lookup even on a flat sea.
    "MOV rUV, fragment.texcoord[0];\n"
    "MAD rUV.xy, rN.xzzw, uFPCustom3.x, rUV;\n"
    "TXP rRefl, rUV, texture[0], 2D;\n"
    "MOV rUV, fragment.texcoord[1];\n"
    "MAD rUV.xy, rN.xzzw, uFPCustom3.y, rUV;\n"
    "TXP rRefr, rUV, texture[1], 2D;\n"
    "RCP rTmp0.x, uFPCustom2.z;\n"
    "MUL_SAT rTmp0.x, rTmp1.z, rTmp0.x;\n"
    "ADD_SAT rTmp0.x, rTmp0.x, uFPCustom1.w;\n"
    "LRP rRefl, rTmp0.x, rRefl, uFPCustom1;\n"
    "DP3 rTmp0.y, rN, rV;\n"
    "ABS rTmp0.y, rTmp0.y;\n"
    "SUB rTmp0.y, uFPConstant0.y, rTmp0.y;\n"
    "POW rTmp0.y, rTmp0.y, uFPCustom2.x;\n"
    "ADD_SAT rTmp0.y, rTmp0.y, uFPCustom2.y;\n"
    "LRP rTmp1, rTmp0.y, rRefl, rRefr;\n"
    "TEX rTmp0, fragment.texcoord[3], texture[3], 2D;\n"
    "MUL rTmp0.w, rTmp0.w, vColor.w;\n"
    "LRP rTmp1.rgb, rTmp0.w, rTmp0, rTmp1;\n"
    "MOV rTmp1.a, uFPConstant0.y;\n"
    "MOV result.color, rTmp1;\n"
    "END\n";

// ARB form of the doubled texel times vertex colour. The fourth component of the constant is 1,
// which keeps alpha out of the doubling without a masked write. The doubled texel stays in a
// temporary and is not clamped there, so a dark vertex colour still brings back detail that would
// be lost if the value were cut at 1 first. Program 50 is the rectangle variant of this text.
const char* const kFragmentARB49 = QOV_ARB_FP_HEADER "ATTRIB vColor = fragment.color;\n"
                                                     "PARAM uFPConstant0 = { 2.0, 2.0, 2.0, 1.0 };\n"
                                                     "TEMP rTmp0;\n"
                                                     "TEX rTmp0, fragment.texcoord[0], texture[0], 2D;\n"
                                                     "MUL rTmp0, rTmp0, uFPConstant0;\n"
                                                     "MUL result.color, rTmp0, vColor;\n"
                                                     "END\n";

// Hands the interpolated primary colour on without a temporary or a texture read, so it runs with
// any vertex program that writes result.color.
const char* const kFragmentARB51 = QOV_ARB_FP_HEADER "ATTRIB vColor = fragment.color;\n"
                                                     "MOV result.color, vColor;\n"
                                                     "END\n";

// The constant has the same (2, 2, 2, 1) pattern as in program 49; change both together if the
// brightness scale of textured and plain draws is to stay equal.
const char* const kFragmentARB52 = QOV_ARB_FP_HEADER "ATTRIB vColor = fragment.color;\n"
                                                     "PARAM uFPConstant0 = { 2.0, 2.0, 2.0, 1.0 };\n"
                                                     "MUL result.color, vColor, uFPConstant0;\n"
                                                     "END\n";

// Takes its colour from a literal constant, so no program parameter has to be set before the draw.
const char* const kFragmentARB53 = QOV_ARB_FP_HEADER "PARAM uFPConstant0 = { 0.0, 0.0, 0.0, 1.0 };\n"
                                                     "MOV result.color, uFPConstant0;\n"
                                                     "END\n";

// Rectangle variant of a 2D post-effect text: each 2D sample of a unit in
// rectMask reads the rectangle texture instead. With a scale parameter
// (scaleLocal above 0) the coordinates are first scaled by uFPCustom<scale>
// (the first texture by it, the second by its zwxy), which the variant
// declares when the base text does not; without one (kTexelCoordinates)
// they arrive in texels already, scaled by the vertex program's uVPCustom1.
const u32 kTexelCoordinates = 0;
// Copies the text line by line and rewrites only the sample lines of the chosen units. With scale
// local 1, the line "TEX rTmp0, fragment.texcoord[0], texture[0], 2D;" becomes "MUL rRectUV,
// fragment.texcoord[0], uFPCustom1;" followed by "TEX rTmp0, rRectUV, texture[0], RECT;". It
// depends on the plain layout of the base texts: one instruction per line, no indentation, single
// spaces after commas, and a TEMP line before the first sample.
const char* RectangleVariant(const char* text, u32 rectMask, u32 scaleLocal)
{
    // One buffer serves all calls, so the returned text holds only until the next call. A caller
    // that needs two variants at once has to copy the first, and two threads must not be in here
    // at the same time.
    static GFXProgramText t;
    // The buffer still holds the previous variant, and everything below only appends.
    t.Clear();
    // Local 0 doubles as the mark for no scaling, so a scale constant can never be placed there.
    // The texts that are given a scale use local 0 for their own uFPCustom0 anyway.
    const bool scaled = scaleLocal != kTexelCoordinates;
    char scale[16];
    // The name has to follow the uFPCustom pattern of the base texts, since it is used both in the
    // declaration and as the operand of the inserted MUL. The 16 bytes hold the prefix, up to six
    // digits and the terminator.
    std::snprintf(scale, sizeof(scale), "uFPCustom%u", scaleLocal);
    char declaration[64];
    // Written with exactly the spacing and line end of the base texts, because the next step looks
    // for this very string. For local 2 it reads "PARAM uFPCustom2 = program.local[2];".
    std::snprintf(declaration, sizeof(declaration), "PARAM %s = program.local[%u];\n", scale, scaleLocal);
    // Declaring a name twice makes an ARB program fail to load, so the text is searched first. The
    // match is literal: a base text that spelled the same declaration differently would get a
    // second one. Program 16 declares only local 0, program 20 locals 0, 1 and 3, and program 28
    // local 0, so the scales they are given at present, 1, 2 and 2, are all added. Without scaling
    // the flag is true, so that nothing is inserted.
    const bool scaleDeclared = !scaled || std::strstr(text, declaration) != nullptr;
    const char* p = text;
    // Set once the extra declarations are in, so that the later TEMP lines of the same text do not
    // repeat them.
    bool declared = false;
    while (*p)
    {
        const char* end = std::strchr(p, '\n');
        // The length takes in the newline, so an unchanged line can be copied whole and p moves
        // exactly to the start of the next one. A last line without a newline runs to the end of
        // the text, which also ends the loop.
        const u32 n = end ? (u32)(end - p + 1) : (u32)std::strlen(p);
        // The comparison is made at the start of the line only, so a TEX elsewhere in a line is
        // not taken for a sample. Both the plain and the projective form count.
        const bool isSample = (std::strncmp(p, "TEX ", 4) == 0 || std::strncmp(p, "TXP ", 4) == 0);
        // -1 stands for a line to copy unchanged: either no sample at all, or a sample of a unit
        // that is to stay 2D.
        int unit = -1;
        if (isSample)
            for (int u = 0; u < 2; ++u)
            {
                char needle[32];
                // The needle includes the target, so a sample that already reads a rectangle
                // texture is not matched and passes through as it is.
                std::snprintf(needle, sizeof(needle), "texture[%d], 2D", u);
                const char* at = std::strstr(p, needle);
                // strstr searches the whole rest of the text, not just this line, so a hit has to
                // lie before p + n. In program 16, for example, the search for unit 1 from the
                // first sample line finds the second one; without the bound the unit 0 sample
                // would be treated as unit 1. The mask has one bit per unit, so 1 converts unit 0,
                // 2 unit 1 and 3 both.
                if (at && at < p + n && (rectMask & (1u << u)))
                    unit = u;
            }
        if (unit < 0)
        {
            // The first TEMP line is the place for the extra declarations: it comes after the
            // options, which must stay at the head of the text, and before the first sample, which
            // uses the new names.
            if (!declared && std::strncmp(p, "TEMP ", 5) == 0)
            {
                if (!scaleDeclared)
                    t.Append(declaration);
                // Only the scaled form needs a register for the multiplied coordinate. One is
                // enough for both units because each sample uses it up before the next MUL writes
                // it.
                if (scaled)
                    t.Append("TEMP rRectUV;\n");
                declared = true;
            }
            t.Append(p, n);
            p += n;
            continue;
        }
        // "OP dst, coords, texture[u], 2D;" -> (scaled) coordinates, RECT.
        if (!scaled)
        {
            // The needle found above guarantees that the target follows the unit number on this
            // line. Searching for the closing bracket as well keeps the coordinate's own index, as
            // in texcoord[0], from matching, because that bracket is followed by a comma and
            // another operand. Everything before it is kept, so destination, coordinate and unit
            // stay the same.
            const char* kind = std::strstr(p, "], 2D;");
            t.Append(p, (u32)(kind - p));
            t.Append("], RECT;\n");
            p += n;
            continue;
        }
        // The first comma ends the destination and the second ends the coordinate operand. This
        // works because neither operand contains a comma itself; an index such as texcoord[0] or a
        // plain register like rUV passes through intact.
        const char* comma = std::strchr(p, ',');
        const char* coords = comma + 1;
        while (*coords == ' ')
            ++coords;
        const char* coordsEnd = std::strchr(coords, ',');
        // The product goes to a register of its own, not back into the source, since the base text
        // may use the unscaled coordinate again, for instance to sample the second unit, and
        // fragment inputs can't be written at all.
        t.Append("MUL rRectUV, ");
        t.Append(coords, (u32)(coordsEnd - coords));
        // One constant carries both texture sizes: x and y for unit 0, z and w for unit 1, which
        // the swizzle brings to the front. With (640, 480, 320, 240) the coordinate (0.5, 0.5)
        // becomes (320, 240) for unit 0 and (160, 120) for unit 1.
        t.AppendF(", %s%s;\n", scale, unit == 0 ? "" : ".zwxy");
        // Keeps the instruction name and destination up to and including the first comma. The
        // destination can thus be a temporary or, as in the distortion program, result.color
        // itself.
        t.Append(p, (u32)(comma - p + 1));
        t.AppendF(" rRectUV, texture[%d], RECT;\n", unit);
        p += n;
    }
    return t.CStr();
}

} // namespace

// The GLSL vertex text for a catalogue number. The pointers refer to string constants, so they
// stay valid and must not be freed. Number 3, the ocean, has an ARB text but none here. A text and
// its ARB counterpart share their number, so a change in the behaviour of one has to be repeated
// in the other.
const char* GFXDevice::GenSpecialVertexProgramString_GLSL(u32 number) const
{
    switch (number)
    {
    case 0: return kVertexGLSL0;
    case 1: return kVertexGLSL1;
    case 2: return kVertexGLSL2;
    case 4: return kVertexGLSL4;
    case 5: return kVertexGLSL5;
    case 6: return kVertexGLSL6;
    default: return "";
    }
}

// The ARB vertex text for a number, 0 to 6 without a gap, also as a constant string. In the blur
// and scale programs uVPCustom k is local k, but the ocean keeps its two custom constants at
// locals 8 and 9, after the eight rows of its two texture matrices, so the constants can't be
// uploaded by one rule for every program.
const char* GFXDevice::GenSpecialVertexProgramString_ARBVP(u32 number) const
{
    switch (number)
    {
    case 0: return kVertexARB0;
    case 1: return kVertexARB1;
    case 2: return kVertexARB2;
    case 3: return kVertexARB3;
    case 4: return kVertexARB4;
    case 5: return kVertexARB5;
    case 6: return kVertexARB6;
    default: return "";
    }
}

// The GLSL fragment text for a number. The post effects appear only under their 2D numbers, such
// as 0, 2 and 4: the odd ones next to them read rectangle textures, which GLES2 does not have. The
// threshold, depth blend, shadow and ocean numbers are likewise available as ARB text alone, while
// the grass program 55 is available only here.
const char* GFXDevice::GenSpecialFragmentProgramString_GLSL(u32 number) const
{
    switch (number)
    {
    case 0: return kFragmentGLSL0;
    case 2: return kFragmentGLSL2;
    case 4: return kFragmentGLSL4;
    case 6: return kFragmentGLSL6;
    case 12: return kFragmentGLSL12;
    case 14: return kFragmentGLSL14;
    case 16: return kFragmentGLSL16;
    case 28: return kFragmentGLSL28;
    case 49: return kFragmentGLSL49;
    case 51: return kFragmentGLSL51;
    case 52: return kFragmentGLSL52;
    case 53: return kFragmentGLSL53;
    case 55: return kFragmentGLSL55;
    default: return "";
    }
}

// The ARB fragment text for a number, found in three stages: texts that need no rectangle
// textures, then the shadow receivers by range, then those that read rectangle textures. A new
// number has to go into the stage that matches its needs, since the last one is reached only on
// devices with that support. Most results are constant strings, but a rectangle variant sits in a
// shared buffer and has to be used or copied before the next such request.
const char* GFXDevice::GenSpecialFragmentProgramString_ARBFP(u32 number) const
{
    const bool rect = oCaps.bRectangleTextures;
    // The heaviest programs need a device with these fragment limits.
    const bool limits = iFragmentProgramInstructionLimit > 127 && iFragmentProgramTemporariesLimit > 15 &&
                        iFragmentProgramLevel > 13;
    // Numbers not listed here are not rejected yet; the default leaves the switch so that the
    // later stages can look at them.
    switch (number)
    {
    case 0: return kFragmentARB0;
    case 2: return kFragmentARB2;
    case 4: return kFragmentARB4;
    case 6: return kFragmentARB6;
    case 8: return kFragmentARB8;
    case 10: return kFragmentARB10;
    case 12: return kFragmentARB12;
    case 14: return kFragmentARB14;
    case 16: return kFragmentARB16;
    case 20: return kFragmentARB20;
    // 24 to 26 share the text without instructions and do not depend on the device limits, in
    // contrast to 27, the full velocity blur, which needs both the limits and rectangle textures.
    case 24:
    case 25:
    case 26: return kFragmentARBEmpty;
    case 28: return kFragmentARB28;
    // The 2D counterparts of 45 and 47. They are tied to the same device limits, so both forms of
    // each slot become available together as far as the limits go.
    case 44:
    case 46: return limits ? kFragmentARBEmpty : "";
    case 48: return kFragmentARB48;
    case 49: return kFragmentARB49;
    case 51: return kFragmentARB51;
    case 52: return kFragmentARB52;
    case 53: return kFragmentARB53;
    default: break;
    }
    // The receivers are looked up by position in their table, so the order of its entries and
    // these bounds have to change together.
    if (number >= 30 && number <= 43)
    {
        // Folds the two halves of the table into one receiver kind, so the test below covers both
        // the plain programs and those with normal attenuation. 35 and 42 both give 5, the
        // four-tap filter, and 36 and 43 both give 6, the eight-tap one.
        const u32 i = (number - 30) % 7;
        // The filtered cascades need the device limits.
        if (i >= 5 && !limits)
            return "";
        // The index is 0 to 13 here. Number 38, for example, is entry 8, the local light with
        // normal attenuation.
        return kFragmentARBShadow[number - 30];
    }
    // Everything after this point samples rectangle textures, so without that capability no text
    // is offered, not even for numbers that would otherwise fit the device limits.
    if (!rect)
        return "";
    switch (number)
    {
    // From here on a variant is its 2D neighbour with unit 0 switched to a rectangle texture. No
    // scale is inserted, so the vertex program has to deliver texel coordinates: its uVPCustom1
    // has to hold the texture size and not 1. The fragment constants stay those of the 2D program.
    case 1: return RectangleVariant(kFragmentARB0, 1, kTexelCoordinates);
    case 3: return RectangleVariant(kFragmentARB2, 1, kTexelCoordinates);
    case 5: return RectangleVariant(kFragmentARB4, 1, kTexelCoordinates);
    // The seven samples of the blur are all converted because they read the same unit. The blur
    // offsets in uVPCustom0 then have to be in texels as well, since they are added after the
    // scale.
    case 7: return RectangleVariant(kFragmentARB6, 1, kTexelCoordinates);
    case 9: return RectangleVariant(kFragmentARB8, 3, kTexelCoordinates);
    case 11: return RectangleVariant(kFragmentARB10, 3, kTexelCoordinates);
    case 13: return RectangleVariant(kFragmentARB12, 1, kTexelCoordinates);
    case 15: return RectangleVariant(kFragmentARB14, 1, kTexelCoordinates);
    // 17 to 19 cover the three mixes of texture kinds: unit 0 rectangle, unit 1 rectangle, or
    // both. The two units share one coordinate set but can need different scales, or none for a 2D
    // unit, so the scaling can't be done in the vertex program and moves into the fragment text,
    // by uFPCustom1.
    case 17: return RectangleVariant(kFragmentARB16, 1, 1);
    case 18: return RectangleVariant(kFragmentARB16, 2, 1);
    case 19: return RectangleVariant(kFragmentARB16, 3, 1);
    // The depth blend in the same three mixes. Its text already uses locals 0, 1 and 3, so the
    // texture sizes go to local 2.
    case 21: return RectangleVariant(kFragmentARB20, 1, 2);
    case 22: return RectangleVariant(kFragmentARB20, 2, 2);
    case 23: return RectangleVariant(kFragmentARB20, 3, 2);
    // Written for rectangle textures from the start, so it needs no conversion; it carries its own
    // scale in uFPCustom0.
    case 27: return limits ? kFragmentARB27 : "";
    // The distortion works out its pattern and edge fade on 0 to 1 coordinates, so these can't
    // arrive in texels. Only the final moved coordinate is scaled, by uFPCustom2, right before the
    // sample.
    case 29: return RectangleVariant(kFragmentARB28, 1, 2);
    case 45: return limits ? kFragmentARB45 : "";
    case 47: return limits ? kFragmentARB47 : "";
    // The rectangle form of program 49; the vertex colour and the doubling are unaffected, because
    // only the sample line changes.
    case 50: return RectangleVariant(kFragmentARB49, 1, kTexelCoordinates);
    default: return "";
    }
}

} // namespace EngineCore
} // namespace Halvane
