// The Moon sphere: pass on the vertex relative to the Moon's centre (world
// frame) for the lighting and eclipse test.

attribute vec4 a_Position;
attribute vec2 a_texCoord;

uniform mat4 u_MMatrix;
uniform mat4 u_MVPMatrix;
uniform vec3 v3MoonPos;  // the Moon's centre, world frame

varying vec3 v_Relative;
varying vec2 v_texCoord;

void main()
{
    v_Relative = (u_MMatrix * a_Position).xyz - v3MoonPos;
    v_texCoord = a_texCoord;
    gl_Position = u_MVPMatrix * a_Position;
}
