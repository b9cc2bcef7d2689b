// Earth surface, per pixel: day image, night lights, clouds, the Sun's
// reflection on water, mixed by the lighting the vertex stage computed.
// Variants: FLAT, ATMOSPHERE, SUNREFLECTION (see map.vert) and SIMPLESHADOWS
// (no night image: the night side is the darkened day image).

uniform sampler2D u_TextureDay;
uniform sampler2D u_TextureNight;
uniform sampler2D u_TextureClouds;  // cloud density in the red channel
#ifdef SUNREFLECTION
uniform sampler2D u_TextureMask;    // red above 0.5 = water
uniform vec3 v3CameraPos;
uniform vec3 v3LightPos;
#endif
uniform float u_cloudFactor;  // 0..1
uniform float u_nightDarken;  // 0..1
uniform float fESun;

varying vec2 v_texCoord;
#ifdef SUNREFLECTION
varying vec3 v_Normal;
#endif
#ifdef ATMOSPHERE
varying vec3 v_Scattering;
varying vec3 v_Secondary;
#else
varying float v_SunElevation;
#endif

const vec3 white = vec3(1.0, 1.0, 1.0);
const vec3 nightCloudGrey = vec3(0.02, 0.02, 0.02);
const float shininess = 15.0;

void main()
{
    float cloud = u_cloudFactor * texture2D(u_TextureClouds, v_texCoord).r;
    vec3 day = texture2D(u_TextureDay, v_texCoord).rgb;
#ifdef SIMPLESHADOWS
    vec3 night = day;
#else
    vec3 night = texture2D(u_TextureNight, v_texCoord).rgb;
#endif

#ifdef SUNREFLECTION
    if (texture2D(u_TextureMask, v_texCoord).r > 0.5) {
        float balance = fESun / 25.0;
        vec3 N = normalize(v_Normal);
        vec3 L = normalize(v3LightPos);
        vec3 E = normalize(v3CameraPos);  // from the Earth's centre to the camera
        float specular = pow(max(0.0, dot(reflect(-L, N), E)), shininess) * balance;
        day += vec3(specular);
    }
#endif

    float width;
#ifdef SIMPLESHADOWS
    night *= u_nightDarken;
    width = 1.0;
#else
    if ((night.r + night.g + night.b) / 3.0 < 0.2) {
        night *= u_nightDarken;
        width = 0.5;
    } else {
        width = 0.3;  // bright city lights are not darkened and fade out sooner
    }
#endif
    night = mix(night, nightCloudGrey, cloud);

    vec3 colour;
#ifndef ATMOSPHERE
    float daylight = smoothstep(-12.0, 2.0, v_SunElevation);
    day = mix(day, white, cloud);
    colour = day * daylight + night * (1.0 - smoothstep(0.0, width, daylight));
#else
#ifdef SIMPLESHADOWS
    day = mix(day, white, cloud);
    colour = mix(night, day, smoothstep(0.0, 0.99, v_Secondary.r)) + v_Scattering;
#else
    float light = (v_Secondary.r + v_Secondary.g + v_Secondary.b) / 3.0;
    colour = mix(day, white, cloud) * v_Secondary + v_Scattering
           + night * (1.0 - smoothstep(0.0, width, light));
#endif
#endif
    gl_FragColor = vec4(colour, 1.0);
}
