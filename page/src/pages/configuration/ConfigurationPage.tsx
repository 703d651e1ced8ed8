import { useEffect, useState } from 'preact/hooks';
import { invokeCommand } from '../../bridge';
import { continueDownloadArgs, useAppState } from '../../state';
import { PageColumn } from '../PageColumn';
import { PageIntro } from '../PageIntro';
import { formatsFor, PLUGIN_FORMATS, type PluginFormat } from './formats';
import { ExtensionOption, PluginsOption, StandaloneOption } from './options';
import './configuration.css';

interface PlatformInfo {
  os?: unknown;
}

export function ConfigurationPage() {
  const { state, navigate, updateInstallChoices, setPhase, markDownloadRequested } = useAppState();
  const [formats, setFormats] = useState<readonly PluginFormat[]>(PLUGIN_FORMATS);
  const [upiaFound, setUpiaFound] = useState(true);

  useEffect(() => {
    let gone = false;
    (async () => {
      let info: PlatformInfo | null;
      try {
        info = await invokeCommand<PlatformInfo | null>('get_platform_info');
      } catch {
        return; // without the platform the agent check is skipped and no warning shows
      }
      if (gone) return;
      if (info?.os === 'windows') {
        setFormats(formatsFor('windows'));
        updateInstallChoices({ au: false });
      }
      try {
        const found = await invokeCommand<boolean>('check_upia_available');
        if (!gone) setUpiaFound(found === true);
      } catch (error) {
        console.warn('Failed to check UPIA availability:', error);
        if (!gone) setUpiaFound(false);
      }
    })();
    return () => {
      gone = true;
    };
  }, []);

  const proceed = () => {
    const { requestedDownload: requested, installChoices: choices } = state;
    const args = continueDownloadArgs(requested, choices);
    if (args) {
      if (args.includeInstaller) setPhase('downloading');
      invokeCommand('start_installer_download', { ...args }).catch(() => {});
      markDownloadRequested({
        installer: requested.installer || args.includeInstaller,
        ccx: requested.ccx || args.includeCcx,
      });
    }
    navigate('location');
  };

  return (
    <PageColumn page="configuration">
      <PageIntro heading="Choose your setup" text="Select which formats to install." gap="md" />
      <div class="options">
        <StandaloneOption />
        <ExtensionOption
          chosen={state.installChoices.premiere_ccx}
          upiaFound={upiaFound}
          onToggle={(value) => updateInstallChoices({ premiere_ccx: value })}
        />
        <PluginsOption formats={formats} choices={state.installChoices} onChange={updateInstallChoices} />
      </div>
      <button type="button" class="btn-primary btn-block" onClick={proceed}>
        Continue
      </button>
    </PageColumn>
  );
}
