/*
 * Holds an atlas and a skeleton as two inline texts that tests parse into one small rig, simple
 * enough for expected positions to be worked out by hand.
 */
#pragma once
// A small rig in the exporter's formats: three bones in a chain, two slots, a region, a
// bounding box, an event and two animations.
#include <string>

namespace skeltest {

// The regions share a page of 64 by 32: body fills the left 16 columns at full height, and arm
// takes 32 by 8 right beside it.
inline const char* kRigAtlas =
    "\nrig.png\nsize: 64,32\nformat: RGBA8888\nfilter: Linear,Linear\nrepeat: none\n"
    "body\n  rotate: false\n  xy: 0, 0\n  size: 16, 32\n  orig: 16, 32\n  offset: 0, 0\n  index: -1\n"
    "arm\n  rotate: false\n  xy: 16, 0\n  size: 32, 8\n  orig: 32, 8\n  offset: 0, 0\n  index: -1\n";

// Here y points up and angles turn counter-clockwise: the arm's -90 cancels the body's 90, which
// leaves it level, 20 above the body.
inline const char* kRigJson = R"({
"skeleton": {"width": 64, "height": 64},
"bones": [
  {"name": "root"},
  {"name": "body", "parent": "root", "length": 20, "x": 10, "y": 0, "rotation": 90},
  {"name": "arm", "parent": "body", "length": 10, "x": 20, "y": 0, "rotation": -90, "scaleX": 2}
],
"slots": [
  {"name": "body", "bone": "body", "attachment": "body"},
  {"name": "hit", "bone": "arm", "attachment": "hitbox", "color": "ff000080", "blend": "additive"}
],
"skins": [
  {"name": "default", "attachments": {
    "body": {"body": {"width": 16, "height": 32}},
    "hit": {"hitbox": {"type": "boundingbox", "vertexCount": 4, "vertices": [0, -2, 5, -2, 5, 2, 0, 2]}}
  }},
  {"name": "alt", "attachments": {"body": {"body": {"width": 8, "height": 8}}}}
],
"events": {"step": {"int": 3, "float": 0.5, "string": "tap"}},
"animations": {
  "walk": {
    "bones": {"body": {"rotate": [{"time": 0, "angle": 0}, {"time": 1, "angle": 90}]}},
    "events": [{"time": 0.5, "name": "step"}]
  },
  "run": {
    "bones": {"body": {"translate": [{"time": 0, "x": 0, "y": 0}, {"time": 0.5, "x": 10, "y": 0}]}}
  }
}
})";

}  // namespace skeltest
