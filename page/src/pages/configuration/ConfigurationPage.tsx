import { useEffect, useState } from 'preact/hooks';
import { checkUpiaAvailable } from '../../bridge';
import { continueDownloadArgs, useAppState, type InstallChoices } from '../../state';
import { useDownloadControl } from '../../supervisor/DownloadSupervisor';
import { PageColumn } from '../PageColumn';
import { PageIntro } from '../PageIntro';
import { formatsFor, PLUGIN_FORMATS, type PluginFormat } from './formats';
import { ExtensionOption, PluginsOption, StandaloneOption } from './options';
import './configuration.css';

export function ConfigurationPage() {
  const { state, dispatch } = useAppState();
  const changeChoices = (choices: Partial<InstallChoices>) => dispatch({ type: 'installChoicesChanged', choices });
  const downloads = useDownloadControl();
  const [formats, setFormats] = useState<readonly PluginFormat[]>(PLUGIN_FORMATS);
  const [upiaFound, setUpiaFound] = useState(true);

  const { platform } = state;
  useEffect(() => {
    // Without the platform the agent check is skipped and no warning shows.
    if (platform.status !== 'known') return;
    const info = platform.info;
    let gone = false;
    (async () => {
      if (info?.os === 'windows') {
        setFormats(formatsFor('windows'));
        changeChoices({ au: false });
      }
      try {
        const found = await checkUpiaAvailable();
        if (!gone) setUpiaFound(found === true);
      } catch (error) {
        console.warn('Failed to check UPIA availability:', error);
        if (!gone) setUpiaFound(false);
      }
    })();
    return () => {
      gone = true;
    };
  }, [platform]);

  const proceed = () => {
    const { requestedDownload: requested, installChoices: choices } = state;
    const args = continueDownloadArgs(requested, choices);
    if (args) downloads.request(args);
    dispatch({ type: 'navigated', page: 'location' });
  };

  return (
    <PageColumn page="configuration">
      <PageIntro heading="Choose your setup" text="Select which formats to install." gap="md" />
      <div class="options">
        <StandaloneOption />
        <ExtensionOption
          chosen={state.installChoices.premiere_ccx}
          upiaFound={upiaFound}
          onToggle={(value) => changeChoices({ premiere_ccx: value })}
        />
        <PluginsOption formats={formats} choices={state.installChoices} onChange={changeChoices} />
      </div>
      <button type="button" class="btn-primary btn-block" onClick={proceed}>
        Continue
      </button>
    </PageColumn>
  );
}
