# The scene of bench/WindowCubes.cpp for the peer renderer: --cubes=N unit
# cubes on a square grid (spacing 2, rows squeezed by 480 / 800), each turned
# 0.6 rad about (1, 1, 0), diffuse 0xD08040 with ambient 0x303030, one white
# directional light turned -0.7 rad about (1, 0.3, 0), background 0x202020,
# the camera on the z axis at side * 1.46 + 0.6 with a vertical field of 44
# degrees and view distances 0.1 to 1000. After 60 frames to warm up, the next 300 are timed frame to frame
# (vsync off, no frame cap) and the mean printed in milliseconds. Run in an
# X server: godot3-runner --path bench/Support/GodotCubes --cubes=1000
extends Spatial

var count = 100
var frame = 0
var start = 0
const WARM = 60
const TIMED = 300

func _ready():
	for a in OS.get_cmdline_args():
		if a.begins_with("--cubes="):
			count = int(a.substr(8, a.length() - 8))
	Engine.target_fps = 0
	var side = int(ceil(sqrt(count)))
	var env = Environment.new()
	env.background_mode = Environment.BG_COLOR
	env.background_color = Color8(0x20, 0x20, 0x20)
	env.ambient_light_color = Color8(0x30, 0x30, 0x30)
	var world_env = WorldEnvironment.new()
	world_env.environment = env
	add_child(world_env)
	var camera = Camera.new()
	camera.translation = Vector3(0, 0, side * 1.46 + 0.6)
	camera.fov = 44 # the engine's default: 22 degrees each side of the axis, vertically
	# The engine's view distances: the peer's default far plane (100) would
	# cut off the 10,000 cubes' grid, seen from 147 away.
	camera.near = 0.1
	camera.far = 1000
	add_child(camera)
	camera.current = true
	var light = DirectionalLight.new()
	light.transform.basis = Basis(Vector3(1, 0.3, 0).normalized(), -0.7)
	add_child(light)
	var mesh = CubeMesh.new()
	mesh.size = Vector3(1, 1, 1)
	var material = SpatialMaterial.new()
	material.albedo_color = Color8(0xD0, 0x80, 0x40)
	mesh.material = material
	var turn = Basis(Vector3(1, 1, 0).normalized(), 0.6)
	for i in range(count):
		var cube = MeshInstance.new()
		cube.mesh = mesh
		var x = -side + 1.0 + 2.0 * (i % side)
		var y = side - 1.0 - 2.0 * (i / side)
		cube.transform = Transform(turn, Vector3(x, y * 480.0 / 800.0, 0))
		add_child(cube)

func _process(_delta):
	frame += 1
	if frame == WARM:
		start = OS.get_ticks_usec()
	elif frame == WARM + TIMED:
		var ms = (OS.get_ticks_usec() - start) / 1000.0 / TIMED
		print("cubes %d frame_ms %.3f" % [count, ms])
		get_tree().quit()
