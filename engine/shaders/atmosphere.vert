// The sky seen from space: single scattering through the shell of radius
// 2.05 around the Earth of radius 2.0, integrated with two samples along the
// ray from the camera to the shell vertex. The constants are those of the
// ground model in map.vert and must stay identical to them.

attribute vec4 a_Position;  // a point of the shell, world frame

uniform mat4 u_VPMatrix;        // projection x view: the shell has no model matrix
uniform vec3 v3CameraPos;
uniform vec3 v3LightPos;        // only its direction counts
uniform vec3 v3InvWavelength;   // 1 / wavelength^4 for red, green, blue
uniform float fESun;

varying vec3 v3Direction;       // from the vertex to the camera
varying vec3 v_MieColour;
varying vec3 v_RayleighColour;

const float PI = 3.14159265358979323846264338327950288;
const float fOuterRadius = 2.05;
const float fInnerRadius = 2.0;
const float Kr = 0.0025;
const float Km = 0.0010;
const float Kr4PI = Kr * 4.0 * PI;
const float Km4PI = Km * 4.0 * PI;
const float fScale = 1.0 / (fOuterRadius - fInnerRadius);
const float fScaleDepth = 0.25;
const float fScaleOverScaleDepth = fScale / fScaleDepth;
const int nSamples = 2;

// Optical depth approximation along a ray leaving at angle acos(fCos).
float scale(float fCos)
{
    float x = 1.0 - fCos;
    return fScaleDepth * exp(-0.00287 + x * (0.459 + x * (3.83 + x * (-6.80 + x * 5.25))));
}

void main()
{
    vec3 C = v3CameraPos;
    vec3 P = a_Position.xyz;
    vec3 L = normalize(v3LightPos);
    float KrESun = Kr * fESun;
    float KmESun = Km * fESun;

    vec3 ray = P - C;
    float fFar = length(ray);
    ray /= fFar;

    // Where the ray from the camera enters the atmosphere.
    float B = 2.0 * dot(C, ray);
    float D = dot(C, C) - fOuterRadius * fOuterRadius;
    float fNear = 0.5 * (-B - sqrt(max(0.0, B * B - 4.0 * D)));
    vec3 start = C + ray * fNear;
    fFar -= fNear;

    float startAngle = dot(ray, start) / fOuterRadius;
    float startDepth = exp(-1.0 / fScaleDepth);
    float startOffset = startDepth * scale(startAngle);

    float sampleLength = fFar / float(nSamples);
    float scaledLength = sampleLength * fScale;
    vec3 sampleStep = ray * sampleLength;
    vec3 samplePoint = start + sampleStep * 0.5;

    vec3 frontColour = vec3(0.0);
    for (int i = 0; i < nSamples; i++) {
        float height = length(samplePoint);
        float depth = exp(fScaleOverScaleDepth * (fInnerRadius - height));
        float lightAngle = dot(L, samplePoint) / height;
        float cameraAngle = dot(ray, samplePoint) / height;
        float scatter = startOffset + depth * (scale(lightAngle) - scale(cameraAngle));
        vec3 attenuation = exp(-scatter * (v3InvWavelength * Kr4PI + Km4PI));
        frontColour += attenuation * depth * scaledLength;
        samplePoint += sampleStep;
    }

    v3Direction = C - P;
    v_MieColour = frontColour * KmESun;
    v_RayleighColour = frontColour * v3InvWavelength * KrESun;
    gl_Position = u_VPMatrix * a_Position;
}
