// The "Physics.." group of builtins: worlds, fixtures, bodies, joints and debug drawing.
#pragma once

void PhysicsFunctions_Register();
