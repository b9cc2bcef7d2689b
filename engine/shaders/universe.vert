// The star field: one point per star, grey level in the fourth component.

attribute vec4 a_Position;  // x, y, z (30000 units out), grey

uniform mat4 u_MVPMatrix;
uniform float u_PointSize;  // pixels

varying vec3 v_Colour;

void main()
{
    gl_Position = u_MVPMatrix * vec4(a_Position.xyz, 1.0);
    v_Colour = vec3(a_Position.w);
    gl_PointSize = u_PointSize;
}
