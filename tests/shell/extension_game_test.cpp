// Games with extension packages, built with the builder and run windowless by the real program.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "../files/temp_folder.h"
#include "zarnith/databuild/databuild.h"

namespace {

// Builds a small game with an extension package whose initialisation function is one of the game's
// own scripts, then runs it as a separate process. Project and StepCode generate the project text
// and step code for a chosen last step. The test writes them to a folder, loads the project,
// attaches the package in memory and builds the data file the program is started with. The exit
// status and captured output decide the result.
class ExtensionGame : public SandboxTest {};

// The game's one instance counts its steps and ends the game at the given one.
std::string Project(int lastStep) {
    return "name \"ExtensionGame\"\n"
           "window 32 32\n"
           "room-order 0\n"
           "object obj_counter invisible\n"
           "code gml_Object_obj_counter_Create_0 create.asm\n"
           "event obj_counter 0 0 gml_Object_obj_counter_Create_0\n"
           "code gml_Object_obj_counter_Step_0 step.asm\n"
           "event obj_counter 3 0 gml_Object_obj_counter_Step_0\n"
           "code zel_Script_ext_start ext_start.asm\n"
           "script zel_Script_ext_start zel_Script_ext_start\n"
           "room rm_one size 32 32 speed 60\n"
           "room-instance rm_one obj_counter 0 0 100001\n"
           "layer rm_one Instances 1 0 instances ids 100001\n"
           "; ends at step " + std::to_string(lastStep) + "\n";
}

// The count is raised before it is compared, starting from the 0 set by the create code. With
// lastStep 2, the first step counts 1 and branches to done; the second counts 2, prints "last
// step" and calls game_end with 0.
std::string StepCode(int lastStep) {
    return "push.v $steps$ kind=self\npush.e 1\nadd.i.v\npop.v.v $steps$ kind=self\n"
           "push.v $steps$ kind=self\npush.e " + std::to_string(lastStep) + "\nconv.i.v\nset.v.v variant=5\nbf done\n"
           "push.s \"last step\"\nconv.s.v\ncall.i show_debug_message argc=1\npopz.v\n"
           "push.e 0\nconv.i.v\ncall.i game_end argc=1\npopz.v\ndone:\nexit.i\n";
}

// The package's initialisation function is a script of the game; the instance it runs with
// stays in existence until the program shuts down.
TEST_F(ExtensionGame, AScriptInitialisationFunctionLetsTheGameExitCleanly) {
    for (int lastStep : {1, 2, 5}) {
        SCOPED_TRACE(lastStep);
        const std::string folder = Root() + "/project" + std::to_string(lastStep);
        MakeDirs(folder);
        WriteFile(folder + "/project.txt", Project(lastStep));
        WriteFile(folder + "/create.asm", "push.e 0\nconv.i.v\npop.v.v $steps$ kind=self\nexit.i\n");
        WriteFile(folder + "/step.asm", StepCode(lastStep));
        WriteFile(folder + "/ext_start.asm",
                  "push.s \"extension started\"\nconv.s.v\ncall.i show_debug_message argc=1\npopz.v\nexit.i\n");
        databuild::Project project;
        std::string error;
        ASSERT_TRUE(databuild::LoadProject(folder, &project, &error)) << error;
        databuild::SExtensionPackage package;
        package.label = "scripted";
        package.name = "ScriptedExt";
        // The file is copied into the package and the package into the project, so each must be
        // filled in before it is assigned onwards.
        databuild::SExtensionFile file;
        file.name = "scripted.zel";
        // Names the script without the zel_Script_ prefix it carries in the project text.
        file.initFunction = "ext_start";
        package.files = {file};
        project.extensions = {package};
        std::vector<std::uint8_t> bytes;
        ASSERT_TRUE(databuild::Build(project, &bytes, &error)) << error;
        // The temporary stream closes at the end of this statement, so the data is written out
        // before the program starts.
        std::ofstream(GameDir() + "/ext.win", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Starting from -1 keeps a run that reports no status from passing as a clean exit.
        int status = -1;
        const std::string out = RunShellCommand(std::string(ZARNITH_EXE) + " -game ext.win 2>&1", &status);
        EXPECT_EQ(status, 0) << out;
        // A zero status alone would not show that the script ran or that the game reached its
        // chosen step.
        EXPECT_NE(out.find("extension started"), std::string::npos) << out;
        EXPECT_NE(out.find("last step"), std::string::npos) << out;
    }
}

}  // namespace
