#pragma once
// The GE's transform and lighting, done on the CPU vertex by vertex. setupTransform gathers what
// one drawing command needs from the GE registers and matrices; transformVertex then skins,
// projects, flags, fogs, maps and lights each decoded vertex, and toBatchVertex turns it into the
// GL vertex. Matrices are row-major for row vectors (p' = p x M); the 4 x 3 ones (world, view,
// texture, bones) are three rows of the linear part and then the translation row.
// Emulation thread only.

#include "psp_recomp.h"
#include "runtime/gpu/batch_vertex.h"
#include "runtime/gpu/vertex_format.h"

namespace kt2rt::gpu {

struct LightState {
    bool enabled;         // lighting on and the light's enable bit
    bool directional;     // kind 0
    bool spot;            // kind 2 or 3
    bool specular;        // computation 1: diffuse and specular
    bool poweredDiffuse;  // computation 2
    float position[3];    // a directional light's is normalised: the direction towards it
    float direction[3];   // normalised
    float attenuation[3]; // constant, linear, quadratic
    float spotCutoff;
    float spotExponent;
    float ambient[3];
    float diffuse[3];
    float specularColor[3];
};

struct TransformState {
    bool through;
    bool lighting;
    bool fog;
    bool skinning;
    float worldViewProj[16];
    float worldView[16];
    float eyeDir[3];
    s32 texMapMode;      // 0 UV, 1 texture matrix, 2 environment map
    s32 texMatrixSource; // 0 position, 1 uv, 2 normalised normal, 3 normal
    float uScale, vScale, uOffset, vOffset;
    float viewportScale[3];
    float viewportCenter[3];
    float offsetX, offsetY;
    bool clipEnable;
    float fogEnd, fogSlope;
    LightState lights[4];
    float emissive[3];
    float materialAmbient[4];
    float materialDiffuse[3];
    float materialSpecular[3];
    float specularPower;
    float ambientLight[4];
    u32 materialUpdate; // bit 0 ambient, 1 diffuse, 2 specular from the vertex colour
    bool separateSpecular;
    bool reverseNormals;
    s32 boneCount; // skinning weights per vertex
};

struct TransformedVertex {
    float clip[4];
    float tex[3];
    float color[4];
    float specular[3];
    float fog; // 1 = no fog
    bool outside;
};

// The draw's scale factors: 2 / render-target width and height, 1 / texture width and height.
struct DrawScale {
    float sx = 2.0f / 480.0f;
    float sy = 2.0f / 272.0f;
    float su = 1.0f;
    float sv = 1.0f;
};

void setupTransform(TransformState& out, const VertexFormat& format);
void transformVertex(const TransformState& ts, const DecodedVertex& in, bool hasColor,
                     TransformedVertex& out);
void lightVertex(const TransformState& ts, const float worldPos[3], const float worldNormal[3],
                 const float vertexColor[4], float outColor[4], float outSpecular[3]);
void toBatchVertex(const TransformState& ts, const DrawScale& scale, const TransformedVertex& in,
                   BatchVertex& out);

// The bytes R, G, B, A (R lowest) of a colour: each (int)(v x 255 + 0.5), clamped to 0..255.
u32 packColor(const float rgb[3], float a);

// r = a x b for row-major 4 x 4 matrices (r may not alias a or b).
void multiplyMatrix(const float a[16], const float b[16], float r[16]);
// Scales v to unit length when its squared length is above 0.
void normalize3(float v[3]);

} // namespace kt2rt::gpu
