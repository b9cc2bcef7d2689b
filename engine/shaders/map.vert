// Earth surface, per vertex. Variants (defined by the program holder):
//   FLAT          the 2:1 world map (no camera, no light position)
//   ATMOSPHERE    globe lit through the ground-from-space scattering model
//   SUNREFLECTION globe with a water mask: pass the surface normal on
// Without ATMOSPHERE the Sun's elevation at the vertex comes from its right
// ascension, declination and the sidereal time.

attribute vec4 a_Position;  // the flat map gives x, y only: z = 0, w = 1
attribute vec2 a_texCoord;  // s = 0 longitude -180, t = 0 north pole

uniform mat4 u_MMatrix;
uniform mat4 u_MVPMatrix;
uniform float fESun;

#ifndef FLAT
uniform vec3 v3CameraPos;  // world frame, scene units
uniform vec3 v3LightPos;   // the Sun, 20000 units out; only its direction counts
#endif

#ifdef ATMOSPHERE
uniform vec3 v3InvWavelength;
#else
uniform float u_ra;    // radians
uniform float u_dec;   // radians
uniform float u_gmst;  // hours
#endif

varying vec2 v_texCoord;
#ifdef SUNREFLECTION
varying vec3 v_Normal;
#endif
#ifdef ATMOSPHERE
varying vec3 v_Scattering;
varying vec3 v_Secondary;
#else
varying float v_SunElevation;  // degrees
#endif

const float PI = 3.14159265358979323846264338327950288;

#ifdef ATMOSPHERE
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
#endif

void main()
{
    gl_Position = u_MVPMatrix * a_Position;
    v_texCoord = a_texCoord;

#ifndef FLAT
    vec3 P = (u_MMatrix * a_Position).xyz;
    vec3 L = normalize(v3LightPos);
#ifdef SUNREFLECTION
    v_Normal = normalize(P);
#endif
#endif

#ifdef ATMOSPHERE
    vec3 C = v3CameraPos;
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

    float depth0 = exp((fInnerRadius - fOuterRadius) / fScaleDepth);
    float cameraAngle = dot(-ray, P) / length(P);
    float lightAngle = dot(L, P) / length(P);
    float cameraScale = scale(cameraAngle);
    float lightScale = scale(lightAngle);
    float cameraOffset = depth0 * cameraScale;
    float sum = lightScale + cameraScale;

    float sampleLength = fFar / float(nSamples);
    float scaledLength = sampleLength * fScale;
    vec3 sampleStep = ray * sampleLength;
    vec3 samplePoint = start + sampleStep * 0.5;

    vec3 frontColour = vec3(0.0);
    vec3 attenuation = vec3(0.0);
    for (int i = 0; i < nSamples; i++) {
        float height = length(samplePoint);
        float depth = exp(fScaleOverScaleDepth * (fInnerRadius - height));
        float scatter = depth * sum - cameraOffset;
        attenuation = exp(-scatter * (v3InvWavelength * Kr4PI + Km4PI));
        frontColour += attenuation * depth * scaledLength;
        samplePoint += sampleStep;
    }
    v_Scattering = frontColour * (v3InvWavelength * KrESun + KmESun);
    v_Secondary = attenuation;
#else
    float latitude = radians(90.0 - a_texCoord.t * 180.0);
    float longitude = a_texCoord.s * 360.0 - 180.0;  // degrees east
    float localSidereal = radians(15.0 * mod(u_gmst + longitude / 15.0, 24.0));
    float hourAngle = mod(localSidereal - u_ra + PI, 2.0 * PI) - PI;
    v_SunElevation = degrees(asin(sin(u_dec) * sin(latitude)
                                  + cos(u_dec) * cos(latitude) * cos(hourAngle)));
#endif
}
