import { useEffect, useState } from 'preact/hooks';
import { getVersionInfo } from '../../bridge';
import { useAppState } from '../../state';
import logoUrl from '../../assets/quorel-studio-logo.svg';
import { FORMAT_STRIP, versionLine } from './versionLine';
import './welcome.css';

const text = (value: unknown) => (typeof value === 'string' ? value : '');

export function WelcomePage() {
  const { dispatch } = useAppState();
  const [versions, setVersions] = useState({ product: '', installer: '' });

  useEffect(() => {
    let gone = false;
    getVersionInfo()
      .then((info) => {
        if (gone || !info) return;
        setVersions({ product: text(info.qs_version), installer: text(info.installer_version) });
      })
      .catch(() => {});
    return () => {
      gone = true;
    };
  }, []);

  const line = versionLine(versions.product, versions.installer);
  return (
    <section class="welcome" data-page="welcome">
      <div class="welcome__content">
        <h1 class="welcome__heading">
          <img class="welcome__logo" src={logoUrl} alt="Quorel Studio" />
        </h1>
        <p class="welcome__text">
          Create cinematic sound effects, design unique textures, and build immersive audio — all in one powerful
          tool.
        </p>
        <button
          type="button"
          class="btn-primary welcome__start"
          onClick={() => dispatch({ type: 'navigated', page: 'license' })}
        >
          Get Started
        </button>
      </div>
      {line && <p class="welcome__version">{line}</p>}
      <ul class="welcome__formats" aria-label="Formats">
        {FORMAT_STRIP.map((name) => (
          <li key={name}>{name}</li>
        ))}
      </ul>
    </section>
  );
}
